// The state names the WebRTC adapter reports, as the W3C peer-connection API spells them.
// Plain values; safe to use from any thread.
#pragma once

namespace qv::rtc::webrtc {

enum class PeerConnectionState { kNew, kConnecting, kConnected, kDisconnected, kFailed, kClosed };

enum class IceConnectionState {
  kNew,
  kChecking,
  kConnected,
  kCompleted,
  kDisconnected,
  kFailed,
  kClosed,
};

enum class IceGatheringState { kNew, kGathering, kComplete };

enum class DataChannelState { kConnecting, kOpen, kClosing, kClosed };

// "new", "connecting", ... exactly as the browser prints them.
const char* Name(PeerConnectionState state);
const char* Name(IceConnectionState state);
const char* Name(IceGatheringState state);
const char* Name(DataChannelState state);

}  // namespace qv::rtc::webrtc

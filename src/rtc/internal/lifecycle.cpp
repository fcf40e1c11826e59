#include "rtc/internal/lifecycle.h"

#include "common/log.h"

namespace qv::rtc::internal {

using webrtc::PeerConnectionState;

void ConnectionLifecycle::OnConnectionState(PeerConnectionState state, bool dataChannelSetup) {
  log::Printf("📡 Connection state changed: %s", webrtc::Name(state));
  switch (state) {
    case PeerConnectionState::kConnected:
      log::Printf("✓ WebRTC connection established");
      everConnected_ = true;
      host_.startStreamers(dataChannelSetup);
      break;
    case PeerConnectionState::kFailed:
      log::Printf("✗ Connection failed - closing");
      // Close waits for the streamers' threads: never on the event thread.
      timers_.After(std::chrono::nanoseconds::zero(), [this] {
        (void)host_.Close();
        log::Printf("🛑 Connection failed - invoking callback");
        host_.connectionLost();
      });
      break;
    case PeerConnectionState::kDisconnected:
      log::Printf("⚠️ Connection disconnected - waiting for ICE restart (60s timeout)");
      timers_.After(lostAfter_, [this] { afterDisconnect(); });
      break;
    case PeerConnectionState::kClosed:
      log::Printf("⚠️ Connection closed - waiting 60s for potential reconnect...");
      // A closed peer connection never leaves that state, so the session's work stops now:
      // a connection without a lost-connection callback (an HTTP API session) would otherwise
      // keep grabbing and encoding for a browser that is gone.
      timers_.After(std::chrono::nanoseconds::zero(), [this] { host_.closeIfOpen(); });
      timers_.After(lostAfter_, [this] { afterClose(); });
      break;
    case PeerConnectionState::kNew:
    case PeerConnectionState::kConnecting:
      break;
  }
}

void ConnectionLifecycle::OnIceState(webrtc::IceConnectionState state) {
  if (state == webrtc::IceConnectionState::kFailed) log::Printf("✗ ICE Failed");
}

void ConnectionLifecycle::ExpectConnectedWithin(std::chrono::nanoseconds time) {
  timers_.After(time, [this] { afterConnectTime(); });
}

// Each timer decides only from the state it finds when it fires.
void ConnectionLifecycle::afterDisconnect() {
  switch (host_.currentState()) {
    case PeerConnectionState::kDisconnected:
      log::Printf("⚠️ Connection still disconnected after 60s - closing");
      (void)host_.Close();
      log::Printf("🛑 Disconnect timeout - invoking callback");
      host_.connectionLost();
      break;
    case PeerConnectionState::kConnected:
      log::Printf("✓ Connection recovered after temporary disconnect");
      break;
    default:
      break;
  }
}

void ConnectionLifecycle::afterClose() {
  if (host_.currentState() != PeerConnectionState::kClosed) return;
  log::Printf("🛑 Session closed timeout - invoking callback");
  host_.connectionLost();
}

void ConnectionLifecycle::afterConnectTime() {
  if (everConnected_) return;
  log::Printf("⚠️ Connection not established in time - closing");
  (void)host_.Close();
  log::Printf("🛑 Connect timeout - invoking callback");
  host_.connectionLost();
}

}  // namespace qv::rtc::internal

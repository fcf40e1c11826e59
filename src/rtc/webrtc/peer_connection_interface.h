// What the session asks of a peer connection that answers a browser's offer, as a small abstract
// interface, so that the session can be driven by a stand-in; PeerConnection (peer_connection.h)
// is the one made on webrtcbin, and its header gives the contract of every operation here.
//
// Thread-safety: as PeerConnection's, every operation is safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "rtc/webrtc/codec.h"
#include "rtc/webrtc/data_channel_interface.h"
#include "rtc/webrtc/rtp_sender.h"
#include "rtc/webrtc/sdp.h"
#include "rtc/webrtc/states.h"
#include "rtc/webrtc/track.h"

namespace qv::rtc::webrtc {

// The W3C form: STUN entries carry URLs only ("stun:host:port"; only the first STUN URL of the
// whole list is used), a TURN entry ("turn:host:port[?transport=udp|tcp]", "turns:host:port")
// its user name and credential, which every TURN URL of the entry shares.
struct IceServer {
  std::vector<std::string> urls;
  std::string username{};
  std::string credential{};
};

struct LivenessConfig {
  std::chrono::milliseconds disconnected_after{5000};
  std::chrono::milliseconds failed_after{30000};
  std::chrono::milliseconds check_interval{250};
};

struct Configuration {
  std::vector<IceServer> ice_servers;
  LivenessConfig liveness;
};

class PeerConnectionInterface {
 public:
  virtual ~PeerConnectionInterface() = default;

  [[nodiscard]] virtual Result<std::shared_ptr<RtpSender>> AddTrack(
      std::shared_ptr<SampleTrack> track) = 0;
  [[nodiscard]] virtual Result<std::shared_ptr<RtpSender>> AddTransceiverFromTrack(
      std::shared_ptr<SampleTrack> track, TransceiverDirection direction) = 0;
  virtual std::vector<std::shared_ptr<RtpSender>> GetSenders() const = 0;

  [[nodiscard]] virtual Status SetRemoteDescription(const SessionDescription& offer) = 0;
  [[nodiscard]] virtual Result<SessionDescription> CreateAnswer() = 0;
  [[nodiscard]] virtual Status SetLocalDescription(const SessionDescription& answer) = 0;
  virtual std::optional<SessionDescription> LocalDescription() const = 0;

  virtual PeerConnectionState ConnectionState() const = 0;

  virtual void OnConnectionStateChange(std::function<void(PeerConnectionState)> handler) = 0;
  virtual void OnIceConnectionStateChange(std::function<void(IceConnectionState)> handler) = 0;
  virtual void OnIceGatheringStateChange(std::function<void(IceGatheringState)> handler) = 0;
  virtual void OnDataChannel(std::function<void(std::shared_ptr<DataChannelInterface>)> handler) = 0;

  [[nodiscard]] virtual Status Close() = 0;
};

// Makes a session's peer connection: PeerConnection::Create in the agent, a stand-in in tests.
using PeerConnectionFactory =
    std::function<Result<std::unique_ptr<PeerConnectionInterface>>(MediaEngine, Configuration)>;

}  // namespace qv::rtc::webrtc

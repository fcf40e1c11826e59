// A stand-in for the session's peer connection: it records what the session does with it (the
// tracks, the description steps, Close), answers with a canned description, and lets the test
// deliver what the event thread would (state changes, gathering). A step can be made to fail.
// No GStreamer, no threads: handlers run on the thread of the test's call. Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rtc/webrtc/peer_connection_interface.h"

namespace qv::rtc::fakes {

class FakePeerConnection final : public webrtc::PeerConnectionInterface {
 public:
  // The steps the session can take, by the names Steps() reports them with.
  enum class Step { kRemote, kAnswer, kLocal, kClose };

  Result<std::shared_ptr<webrtc::RtpSender>> AddTrack(
      std::shared_ptr<webrtc::SampleTrack> track) override;
  Result<std::shared_ptr<webrtc::RtpSender>> AddTransceiverFromTrack(
      std::shared_ptr<webrtc::SampleTrack> track, webrtc::TransceiverDirection direction) override;
  std::vector<std::shared_ptr<webrtc::RtpSender>> GetSenders() const override;

  Status SetRemoteDescription(const webrtc::SessionDescription& offer) override;
  Result<webrtc::SessionDescription> CreateAnswer() override;
  // Reports gathering "gathering" and, unless told not to, "complete", as webrtcbin may before
  // the call returns.
  Status SetLocalDescription(const webrtc::SessionDescription& answer) override;
  std::optional<webrtc::SessionDescription> LocalDescription() const override;

  webrtc::PeerConnectionState ConnectionState() const override;

  void OnConnectionStateChange(std::function<void(webrtc::PeerConnectionState)> handler) override;
  void OnIceConnectionStateChange(std::function<void(webrtc::IceConnectionState)> handler) override;
  void OnIceGatheringStateChange(std::function<void(webrtc::IceGatheringState)> handler) override;
  void OnDataChannel(
      std::function<void(std::shared_ptr<webrtc::DataChannelInterface>)> handler) override;

  Status Close() override;

  // The test's side. Sets the state and runs the handler, as the event thread would.
  void DeliverState(webrtc::PeerConnectionState state);
  // Hands the session a channel the browser opened; nothing before the handler is registered.
  void DeliverDataChannel(std::shared_ptr<webrtc::DataChannelInterface> channel);
  // "video sendonly", "audio sendrecv", "remote", "answer", "local", "close", in call order.
  std::vector<std::string> Steps() const;

  // Set before the session uses it.
  std::optional<Step> failing;     // this step fails with "<step> refused"
  bool completesGathering = true;  // false: the answer waits for its gathering timeout
  std::string answerSdp = "v=0\r\na=setup:actpass\r\n";

 private:
  Result<std::shared_ptr<webrtc::RtpSender>> add(std::shared_ptr<webrtc::SampleTrack> track,
                                                 webrtc::TransceiverDirection direction);
  Status step(Step which, const char* name);

  mutable std::mutex mu_;
  std::vector<std::string> steps_;                                                // guarded by mu_
  std::vector<std::shared_ptr<webrtc::RtpSender>> senders_;                       // guarded by mu_
  std::optional<webrtc::SessionDescription> local_;                               // guarded by mu_
  webrtc::PeerConnectionState state_ = webrtc::PeerConnectionState::kNew;         // guarded by mu_
  std::function<void(webrtc::PeerConnectionState)> onState_;                      // guarded by mu_
  std::function<void(webrtc::IceGatheringState)> onGathering_;                    // guarded by mu_
  std::function<void(std::shared_ptr<webrtc::DataChannelInterface>)> onChannel_;  // guarded by mu_
};

// A factory that makes FakePeerConnections and keeps a pointer to the last one, which the
// connection owns; or fails, when told to.
struct FakePeerConnections {
  webrtc::PeerConnectionFactory Factory();

  std::optional<Error> createError;
  std::function<void(FakePeerConnection&)> prepare;  // runs on each one made
  FakePeerConnection* last = nullptr;
  std::vector<webrtc::IceServer> lastIceServers;
  std::vector<webrtc::CodecParameters> lastVideoCodecs;
};

}  // namespace qv::rtc::fakes

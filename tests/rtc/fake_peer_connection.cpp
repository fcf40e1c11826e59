#include "rtc/fake_peer_connection.h"

#include <utility>

namespace qv::rtc::fakes {

using webrtc::PeerConnectionState;
using webrtc::RtpSender;
using webrtc::SampleTrack;
using webrtc::TransceiverDirection;

Result<std::shared_ptr<RtpSender>> FakePeerConnection::AddTrack(
    std::shared_ptr<SampleTrack> track) {
  return add(std::move(track), TransceiverDirection::kSendRecv);
}

Result<std::shared_ptr<RtpSender>> FakePeerConnection::AddTransceiverFromTrack(
    std::shared_ptr<SampleTrack> track, TransceiverDirection direction) {
  return add(std::move(track), direction);
}

Result<std::shared_ptr<RtpSender>> FakePeerConnection::add(std::shared_ptr<SampleTrack> track,
                                                           TransceiverDirection direction) {
  std::lock_guard lock(mu_);
  steps_.push_back(std::string(webrtc::Name(track->kind())) +
                   (direction == TransceiverDirection::kSendOnly ? " sendonly" : " sendrecv"));
  auto sender = std::make_shared<RtpSender>(std::move(track), direction,
                                            static_cast<uint32_t>(senders_.size() + 1));
  senders_.push_back(sender);
  return sender;
}

std::vector<std::shared_ptr<RtpSender>> FakePeerConnection::GetSenders() const {
  std::lock_guard lock(mu_);
  return senders_;
}

Status FakePeerConnection::step(Step which, const char* name) {
  std::lock_guard lock(mu_);
  steps_.push_back(name);
  if (failing == which) return Fail(std::string(name) + " refused");
  return {};
}

Status FakePeerConnection::SetRemoteDescription(const webrtc::SessionDescription&) {
  return step(Step::kRemote, "remote");
}

Result<webrtc::SessionDescription> FakePeerConnection::CreateAnswer() {
  QV_RETURN_IF_ERROR(step(Step::kAnswer, "answer"));
  return webrtc::ParseSessionDescription(webrtc::SdpType::kAnswer, answerSdp);
}

Status FakePeerConnection::SetLocalDescription(const webrtc::SessionDescription& answer) {
  QV_RETURN_IF_ERROR(step(Step::kLocal, "local"));
  std::function<void(webrtc::IceGatheringState)> gathering;
  {
    std::lock_guard lock(mu_);
    local_ = answer;
    gathering = onGathering_;
  }
  if (!gathering) return {};
  gathering(webrtc::IceGatheringState::kGathering);
  if (completesGathering) gathering(webrtc::IceGatheringState::kComplete);
  return {};
}

std::optional<webrtc::SessionDescription> FakePeerConnection::LocalDescription() const {
  std::lock_guard lock(mu_);
  return local_;
}

PeerConnectionState FakePeerConnection::ConnectionState() const {
  std::lock_guard lock(mu_);
  return state_;
}

void FakePeerConnection::OnConnectionStateChange(std::function<void(PeerConnectionState)> handler) {
  std::lock_guard lock(mu_);
  onState_ = std::move(handler);
}

void FakePeerConnection::OnIceConnectionStateChange(
    std::function<void(webrtc::IceConnectionState)>) {}

void FakePeerConnection::OnIceGatheringStateChange(
    std::function<void(webrtc::IceGatheringState)> handler) {
  std::lock_guard lock(mu_);
  onGathering_ = std::move(handler);
}

void FakePeerConnection::OnDataChannel(
    std::function<void(std::shared_ptr<webrtc::DataChannelInterface>)> handler) {
  std::lock_guard lock(mu_);
  onChannel_ = std::move(handler);
}

void FakePeerConnection::DeliverDataChannel(std::shared_ptr<webrtc::DataChannelInterface> channel) {
  std::function<void(std::shared_ptr<webrtc::DataChannelInterface>)> handler;
  {
    std::lock_guard lock(mu_);
    handler = onChannel_;
  }
  if (handler) handler(std::move(channel));
}

// Reports nothing: the test delivers "closed" itself when it wants the lifecycle to see it.
Status FakePeerConnection::Close() {
  QV_RETURN_IF_ERROR(step(Step::kClose, "close"));
  std::lock_guard lock(mu_);
  state_ = PeerConnectionState::kClosed;
  return {};
}

void FakePeerConnection::DeliverState(PeerConnectionState state) {
  std::function<void(PeerConnectionState)> handler;
  {
    std::lock_guard lock(mu_);
    state_ = state;
    handler = onState_;
  }
  if (handler) handler(state);
}

std::vector<std::string> FakePeerConnection::Steps() const {
  std::lock_guard lock(mu_);
  return steps_;
}

webrtc::PeerConnectionFactory FakePeerConnections::Factory() {
  return [this](webrtc::MediaEngine engine, webrtc::Configuration config)
             -> Result<std::unique_ptr<webrtc::PeerConnectionInterface>> {
    lastIceServers = config.ice_servers;
    lastVideoCodecs = engine.codecs(webrtc::MediaKind::kVideo);
    if (createError) return std::unexpected(*createError);
    auto made = std::make_unique<FakePeerConnection>();
    if (prepare) prepare(*made);
    last = made.get();
    return std::unique_ptr<webrtc::PeerConnectionInterface>(std::move(made));
  };
}

}  // namespace qv::rtc::fakes

// Offer processing: turns the browser's SDP offer into the agent's answer. It plans the session
// from the offer (session_plan.h), builds the peer connection with its tracks and handlers, creates
// the encoder and (for the video track) the streamer, and waits a bounded time for ICE.
#include <chrono>
#include <utility>

#include "common/log.h"
#include "rtc/internal/setup_attribute.h"
#include "rtc/peer_conn.h"
#include "rtc/session_plan.h"

namespace qv::rtc {
namespace {

// The plan's video codec and Opus; a codec the engine refuses is left out with a warning.
webrtc::MediaEngine EngineFor(const webrtc::CodecParameters& video) {
  webrtc::MediaEngine engine;
  if (Status registered = engine.RegisterCodec(video, webrtc::MediaKind::kVideo); !registered) {
    log::Printf("⚠️  Codec registration warning: %s", registered.error().message().c_str());
  }
  webrtc::CodecParameters opus{
      {std::string(audio::kAudioTrackMimeType), audio::kAudioTrackClockRate,
       audio::kAudioTrackChannels, std::string(audio::kAudioTrackFmtp)},
      kOpusPayloadType};
  if (Status registered = engine.RegisterCodec(opus, webrtc::MediaKind::kAudio); !registered) {
    log::Printf("⚠️  Opus codec registration warning: %s",
                registered.error().message().c_str());
  }
  return engine;
}

}  // namespace
Result<std::string> RemoteScreenPeerConn::ProcessOffer(const std::string& offerText) {
  if (peerConnection()) return Fail("this connection has already processed an offer");
  Result<webrtc::SessionDescription> offer =
      webrtc::ParseSessionDescription(webrtc::SdpType::kOffer, offerText);
  if (!offer) return std::unexpected(std::move(offer).error());
  Result<SessionPlan> plan = PlanSession(*offer, encoderConfig.get(), encService);
  if (!plan) return std::unexpected(std::move(plan).error());
  dataChannelSetup = plan->dataChannel;
  QV_RETURN_IF_ERROR(createPeerConnection(plan->videoTrack));
  QV_RETURN_IF_ERROR(createTracks(*plan));
  QV_RETURN_IF_ERROR(addTracks(*plan));
  startRtcpReaders();
  webrtc::PeerConnection& pc = *peerConnection();
  QV_RETURN_IF_ERROR(pc.SetRemoteDescription(*offer));
  Result<webrtc::SessionDescription> answer = pc.CreateAnswer();
  if (!answer) return std::unexpected(std::move(answer).error());
  QV_RETURN_IF_ERROR(media.CreateEncoder(plan->videoCodec, plan->dataChannel));
  if (!plan->dataChannel) media.CreateTrackStreamer();
  QV_RETURN_IF_ERROR(pc.SetLocalDescription(*answer));
  waitForGathering();
  pc.OnDataChannel(
      [this](std::shared_ptr<webrtc::DataChannel> channel) { onDataChannel(channel); });
  return answerText();
}

Status RemoteScreenPeerConn::createPeerConnection(const webrtc::CodecParameters& video) {
  webrtc::Configuration config;
  config.ice_servers = IceServersFor(stunServers, options.turn, std::chrono::system_clock::now());
  auto created = webrtc::PeerConnection::Create(EngineFor(video), std::move(config));
  if (!created) return std::unexpected(std::move(created).error());
  webrtc::PeerConnection& pc = **created;
  {
    std::lock_guard lock(mu);
    connection = std::move(*created);
  }
  followStates(pc);
  // From here on the connection holds a peer connection and its threads, answered or not.
  lifecycle.ExpectConnectedWithin(options.connectTimeout);
  return {};
}

void RemoteScreenPeerConn::followStates(webrtc::PeerConnection& pc) {
  pc.OnConnectionStateChange(
      [this, dataChannelVideo = dataChannelSetup](webrtc::PeerConnectionState state) {
        lifecycle.OnConnectionState(state, dataChannelVideo);
      });
  pc.OnIceConnectionStateChange(
      [this](webrtc::IceConnectionState state) { lifecycle.OnIceState(state); });
  // Registered before any description is set: gathering starts with the local description and
  // may complete before that call returns, and a handler registered later would leave the answer
  // waiting for the timeout.
  pc.OnIceGatheringStateChange([this](webrtc::IceGatheringState state) {
    log::Printf("ICE Gathering State: %s", webrtc::Name(state));
    if (state == webrtc::IceGatheringState::kComplete) gatheringComplete.Stop();
  });
}

// Released by the gathering handler once it has logged "complete", so that line always comes
// before this one.
void RemoteScreenPeerConn::waitForGathering() {
  if (gatheringComplete.WaitFor(options.gatheringTimeout)) {
    log::Printf("✓ ICE gathering complete");
  } else {
    log::Printf("⚠️ ICE gathering timeout, continuing with available candidates");
  }
}

Result<std::string> RemoteScreenPeerConn::answerText() {
  std::optional<webrtc::SessionDescription> local = peerConnection()->LocalDescription();
  if (!local) return Fail("peer connection has no local description");
  reportMissingRelay(local->sdp);
  return internal::WithActiveSetup(std::move(local->sdp));
}

// A relay that does not answer, or refuses the credentials, only leaves its candidates out: the
// session goes on with the others, and this line says why a relayed path will not be found.
void RemoteScreenPeerConn::reportMissingRelay(const std::string& answer) const {
  if (options.turn.urls.empty() || answer.find(" typ relay") != std::string::npos) return;
  log::Printf(
      "⚠️  TURN: no relay candidate from %s (unreachable, or it refused the credentials); "
      "going on with the other candidates",
      JoinedUrls(options.turn).c_str());
}

}  // namespace qv::rtc

// RemoteScreenPeerConn: the offer and its answer, what the lifecycle asks of the connection, and
// Close.
#include "rtc/peer_conn.h"

#include <chrono>
#include <utility>

#include "common/log.h"
#include "rtc/audio_track.h"
#include "rtc/internal/setup_attribute.h"
#include "rtc/session_plan.h"
#include "rtc/video_feedback.h"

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

std::unique_ptr<RemoteScreenPeerConn> newRemoteScreenPeerConnWithProfile(
    std::vector<std::string> stunServers, std::unique_ptr<capture::ScreenGrabber> grabber,
    const encoders::Service& encService, const std::string& profile, ConnectionOptions options) {
  auto config = std::make_unique<encoders::EncoderConfig>(encoders::GetProfileConfig(profile));
  auto conn = std::make_unique<RemoteScreenPeerConn>(std::move(stunServers), std::move(grabber),
                                                     encService, std::move(config), options);
  log::Printf("🛑 [DEBUG] New RemoteScreenPeerConn instance created: %p",
              static_cast<void*>(conn.get()));
  return conn;
}

RemoteScreenPeerConn::RemoteScreenPeerConn(std::vector<std::string> stunServers,
                                           std::unique_ptr<capture::ScreenGrabber> grabber,
                                           const encoders::Service& encService,
                                           std::unique_ptr<encoders::EncoderConfig> encoderConfig,
                                           ConnectionOptions options)
    : stunServers_(std::move(stunServers)),
      encoderConfig_(std::move(encoderConfig)),
      grabber_(std::move(grabber)),
      encService_(encService),
      options_(std::move(options)) {}

audio::StreamerOptions RemoteScreenPeerConn::AudioOptions(const ConnectionOptions& options) {
  audio::StreamerOptions audioOptions;
  audioOptions.openCapture = [trust = options.sectionTrust](std::string_view id) {
    return audio::NewAudioCapture(id, trust);
  };
  return audioOptions;
}

RemoteScreenPeerConn::~RemoteScreenPeerConn() {
  lifecycle_.Stop();
  if (!Ended()) (void)Close();
  std::unique_ptr<webrtc::PeerConnectionInterface> pc;
  {
    std::lock_guard lock(mu_);
    pc = std::move(connection_);
  }
  // Joins the event thread: no handler runs after this line.
  pc.reset();
}

Result<std::string> RemoteScreenPeerConn::ProcessOffer(const std::string& offerText) {
  if (peerConnection()) return Fail("this connection has already processed an offer");
  QV_ASSIGN_OR_RETURN(const webrtc::SessionDescription offer,
                      webrtc::ParseSessionDescription(webrtc::SdpType::kOffer, offerText));
  QV_ASSIGN_OR_RETURN(const SessionPlan plan,
                      PlanSession(offer, encoderConfig_.get(), encService_));
  dataChannelSetup_ = plan.dataChannel;
  QV_RETURN_IF_ERROR(createPeerConnection(plan.videoTrack));
  QV_RETURN_IF_ERROR(createTracks(plan));
  return answer(offer, plan);
}

Status RemoteScreenPeerConn::createPeerConnection(const webrtc::CodecParameters& video) {
  webrtc::Configuration config;
  config.ice_servers = IceServersFor(stunServers_, options_.turn, std::chrono::system_clock::now());
  QV_ASSIGN_OR_RETURN(std::unique_ptr<webrtc::PeerConnectionInterface> created,
                      options_.makePeerConnection(EngineFor(video), std::move(config)));
  webrtc::PeerConnectionInterface& pc = *created;
  {
    std::lock_guard lock(mu_);
    connection_ = std::move(created);
  }
  followStates(pc);
  // From here on the connection holds a peer connection and its threads, answered or not.
  lifecycle_.ExpectConnectedWithin(options_.connectTimeout);
  return {};
}

void RemoteScreenPeerConn::followStates(webrtc::PeerConnectionInterface& pc) {
  pc.OnConnectionStateChange(
      [this, dataChannelVideo = dataChannelSetup_](webrtc::PeerConnectionState state) {
        lifecycle_.OnConnectionState(state, dataChannelVideo);
      });
  pc.OnIceConnectionStateChange(
      [this](webrtc::IceConnectionState state) { lifecycle_.OnIceState(state); });
  // Registered before any description is set: gathering starts with the local description and
  // may complete before that call returns, and a handler registered later would leave the answer
  // waiting for the timeout.
  pc.OnIceGatheringStateChange([this](webrtc::IceGatheringState state) {
    log::Printf("ICE Gathering State: %s", webrtc::Name(state));
    if (state == webrtc::IceGatheringState::kComplete) gatheringComplete_.Stop();
  });
}

// The video track always exists; the audio track is optional and its failure only costs sound.
Status RemoteScreenPeerConn::createTracks(const SessionPlan& plan) {
  QV_ASSIGN_OR_RETURN(SessionTracks tracks, CreateSessionTracks(plan));
  media_.SetTracks(std::make_shared<TrackWriter>(tracks.video),
                   tracks.audio ? std::make_unique<TrackWriter>(tracks.audio) : nullptr);
  std::lock_guard lock(mu_);
  tracks_ = std::move(tracks);
  return {};
}

// The encoder (and the track's streamer) is made once the offer has been read, before the
// answer gathers its candidates.
Result<std::string> RemoteScreenPeerConn::answer(const webrtc::SessionDescription& offer,
                                                 const SessionPlan& plan) {
  webrtc::PeerConnectionInterface& pc = *peerConnection();
  SessionTracks tracks;
  {
    std::lock_guard lock(mu_);
    tracks = tracks_;
  }
  QV_RETURN_IF_ERROR(AddSessionTracks(pc, tracks, plan));
  FollowVideoFeedback(pc.GetSenders(), media_, encoderConfig_.get(), metrics_);
  QV_RETURN_IF_ERROR(pc.SetRemoteDescription(offer));
  QV_ASSIGN_OR_RETURN(const webrtc::SessionDescription created, pc.CreateAnswer());
  QV_RETURN_IF_ERROR(media_.CreateEncoder(plan.videoCodec, plan.dataChannel));
  if (!plan.dataChannel) media_.CreateTrackStreamer();
  QV_RETURN_IF_ERROR(pc.SetLocalDescription(created));
  waitForGathering();
  pc.OnDataChannel(
      [this](std::shared_ptr<webrtc::DataChannelInterface> channel) { onDataChannel(channel); });
  return answerText();
}

// Released by the gathering handler once it has logged "complete", so that line always comes
// before this one.
void RemoteScreenPeerConn::waitForGathering() {
  if (gatheringComplete_.WaitFor(options_.gatheringTimeout)) {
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
void RemoteScreenPeerConn::reportMissingRelay(const std::string& answerSdp) const {
  if (options_.turn.urls.empty() || answerSdp.find(" typ relay") != std::string::npos) return;
  log::Printf(
      "⚠️  TURN: no relay candidate from %s (unreachable, or it refused the credentials); "
      "going on with the other candidates",
      JoinedUrls(options_.turn).c_str());
}

void RemoteScreenPeerConn::onDataChannel(
    const std::shared_ptr<webrtc::DataChannelInterface>& channel) {
  if (Ended()) return;
  channels_.Bind(channel);
}

void RemoteScreenPeerConn::SetOnConnectionLost(std::function<void()> callback) {
  log::Printf("🛑 [DEBUG] SetOnConnectionLost V2 called on instance: %p",
              static_cast<void*>(this));
  onConnectionLost_.Set(std::move(callback));
}

void RemoteScreenPeerConn::SetSessionID(const std::string& id) {
  std::lock_guard lock(mu_);
  sessionID_ = id;
}

bool RemoteScreenPeerConn::Ended() {
  std::lock_guard lock(mu_);
  return closed_;
}

void RemoteScreenPeerConn::closeIfOpen() {
  if (!Ended()) (void)Close();
}

void RemoteScreenPeerConn::handleResizeConfirmed(int64_t width, int64_t height) {
  media_.Resize({width, height});
}

void RemoteScreenPeerConn::RequestKeyFrame() { media_.ForceKeyFrame(); }

Status RemoteScreenPeerConn::ClosePeerConnection() {
  webrtc::PeerConnectionInterface* pc = peerConnection();
  return pc ? pc->Close() : Status{};
}

std::function<void()> RemoteScreenPeerConn::LostConnectionCallback() {
  return onConnectionLost_.Get();
}

webrtc::PeerConnectionState RemoteScreenPeerConn::currentState() {
  webrtc::PeerConnectionInterface* pc = peerConnection();
  return pc ? pc->ConnectionState() : webrtc::PeerConnectionState::kClosed;
}

void RemoteScreenPeerConn::startStreamers(bool dataChannelVideo) {
  std::string id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    id = sessionID_;
  }
  media_.Start(id, dataChannelVideo);
}

void RemoteScreenPeerConn::connectionLost() {
  if (std::function<void()> callback = LostConnectionCallback()) callback();
}

webrtc::PeerConnectionInterface* RemoteScreenPeerConn::peerConnection() {
  std::lock_guard lock(mu_);
  return connection_.get();
}

// Stops everything that runs or holds resources for the session, so that a connection that has
// ended leaves no thread busy and no encoder open, even while its owner keeps the object.
Status RemoteScreenPeerConn::Close() {
  log::Printf("🛑 Closing RemoteScreenPeerConn...");
  std::lock_guard closing(closeMu_);
  // First, as the process may end once the session has closed.
  channels_.ReleaseHeld();
  // A confirmation in progress finishes first: it re-initialises the streamer stopped below.
  resizes_.Stop();
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  media_.Close();
  if (webrtc::PeerConnectionInterface* pc = peerConnection()) {
    log::Printf("  - Closing WebRTC connection...");
    if (Status result = pc->Close(); !result) {
      log::Printf("  ✗ Error closing connection: %s", result.error().message().c_str());
      return result;
    }
    log::Printf("  ✓ WebRTC connection closed");
  }
  log::Printf("✓ RemoteScreenPeerConn closed");
  return {};
}

}  // namespace qv::rtc

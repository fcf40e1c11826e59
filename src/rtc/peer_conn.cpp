// RemoteScreenPeerConn's small operations, what the lifecycle asks of it, and Close.
#include "rtc/peer_conn.h"

#include <utility>

#include "common/log.h"

namespace qv::rtc {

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
    : stunServers(std::move(stunServers)),
      encoderConfig(std::move(encoderConfig)),
      grabber(std::move(grabber)),
      encService(encService),
      options(options) {}

RemoteScreenPeerConn::~RemoteScreenPeerConn() {
  lifecycle.Stop();
  bool wasClosed = false;
  {
    std::lock_guard lock(mu);
    wasClosed = closed;
  }
  if (!wasClosed) (void)Close();
  std::unique_ptr<webrtc::PeerConnection> pc;
  {
    std::lock_guard lock(mu);
    pc = std::move(connection);
  }
  // Joins the event thread: no handler runs after this line.
  pc.reset();
}

void RemoteScreenPeerConn::SetOnConnectionLost(std::function<void()> callback) {
  log::Printf("🛑 [DEBUG] SetOnConnectionLost V2 called on instance: %p",
              static_cast<void*>(this));
  onConnectionLost.Set(std::move(callback));
}

void RemoteScreenPeerConn::SetSessionID(const std::string& id) {
  std::lock_guard lock(mu);
  sessionID = id;
}

bool RemoteScreenPeerConn::Ended() {
  std::lock_guard lock(mu);
  return closed;
}

void RemoteScreenPeerConn::closeIfOpen() {
  if (!Ended()) (void)Close();
}

void RemoteScreenPeerConn::handleResizeConfirmed(int64_t width, int64_t height) {
  std::shared_ptr<videoStreamer> current = currentStreamer();
  if (!current) return;
  Status reinit = current->Reinit({width, height});
  // The grabber follows the desk even when the new encoder could not be made.
  rememberWindowSize();
  if (!reinit) {
    log::Printf("✗ Resize re-init failed: %s", reinit.error().message().c_str());
    return;
  }
  videoWidth = width;
  videoHeight = height;
  log::Printf("✓ Video stream successfully resized to %lldx%lld", static_cast<long long>(width),
              static_cast<long long>(height));
}

void RemoteScreenPeerConn::rememberWindowSize() {
  const capture::Rectangle& bounds = grabber->Screen().Bounds;
  windowWidth = bounds.Width();
  windowHeight = bounds.Height();
}

void RemoteScreenPeerConn::RequestKeyFrame() {
  if (std::shared_ptr<videoStreamer> current = currentStreamer()) current->ForceKeyFrame();
}

Status RemoteScreenPeerConn::ClosePeerConnection() {
  webrtc::PeerConnection* pc = peerConnection();
  return pc ? pc->Close() : Status{};
}

std::function<void()> RemoteScreenPeerConn::LostConnectionCallback() {
  return onConnectionLost.Get();
}

webrtc::PeerConnectionState RemoteScreenPeerConn::currentState() {
  webrtc::PeerConnection* pc = peerConnection();
  return pc ? pc->ConnectionState() : webrtc::PeerConnectionState::kClosed;
}

void RemoteScreenPeerConn::startStreamers(bool dataChannelSetup) {
  std::lock_guard lock(mu);
  if (closed) return;
  // In the data-channel set-up the streamer starts when the browser's channel opens.
  if (!dataChannelSetup && streamer) streamer->start();
  if (!audioWriter || audioStreamer) return;
  audio::StreamerOptions audioOptions;
  audioOptions.openCapture = [trust = options.sectionTrust](std::string_view id) {
    return audio::NewAudioCapture(id, trust);
  };
  audioStreamer = std::make_unique<audio::AudioStreamer>(sessionID, *audioWriter, audioOptions);
  if (Status started = audioStreamer->Start(); !started) {
    log::Printf("⚠️  Failed to start audio streamer: %s", started.error().message().c_str());
  } else {
    log::Printf("✓ Audio streamer started");
  }
}

void RemoteScreenPeerConn::connectionLost() {
  if (std::function<void()> callback = LostConnectionCallback()) callback();
}

std::shared_ptr<videoStreamer> RemoteScreenPeerConn::currentStreamer() {
  std::lock_guard lock(mu);
  return streamer;
}

webrtc::PeerConnection* RemoteScreenPeerConn::peerConnection() {
  std::lock_guard lock(mu);
  return connection.get();
}

// Stops everything that runs or holds resources for the session, so that a connection that has
// ended leaves no thread busy and no encoder open, even while its owner keeps the object.
Status RemoteScreenPeerConn::Close() {
  log::Printf("🛑 Closing RemoteScreenPeerConn...");
  std::lock_guard closing(closeMu);
  // First, as the process may end once the session has closed.
  releaseHeldInput();
  // A confirmation in progress finishes first: it re-initialises the streamer stopped below.
  resizes.Stop();
  std::unique_ptr<audio::AudioStreamer> audio;
  std::shared_ptr<videoStreamer> video;
  SharedEncoder released;
  {
    std::lock_guard lock(mu);
    closed = true;
    audio = std::move(audioStreamer);
    video = streamer;  // kept: a repeated close does nothing more
    released = std::move(encoder);
  }
  if (audio) {
    log::Printf("  - Stopping audio streamer...");
    audio->Stop();
  }
  if (video) {
    log::Printf("  - Stopping streamer...");
    video->close();
  }
  // Only now that no streamer thread uses them: the grabber stops and, with the streamer's own
  // reference gone, the last reference to the encoder closes it.
  grabber->Stop();
  released.reset();
  if (webrtc::PeerConnection* pc = peerConnection()) {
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

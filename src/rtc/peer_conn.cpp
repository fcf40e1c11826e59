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

audio::StreamerOptions RemoteScreenPeerConn::AudioOptions(const ConnectionOptions& options) {
  audio::StreamerOptions audioOptions;
  audioOptions.openCapture = [trust = options.sectionTrust](std::string_view id) {
    return audio::NewAudioCapture(id, trust);
  };
  return audioOptions;
}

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
  media.Resize({width, height});
}

void RemoteScreenPeerConn::RequestKeyFrame() { media.ForceKeyFrame(); }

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

void RemoteScreenPeerConn::startStreamers(bool dataChannelVideo) {
  std::string id;
  {
    std::lock_guard lock(mu);
    if (closed) return;
    id = sessionID;
  }
  media.Start(id, dataChannelVideo);
}

void RemoteScreenPeerConn::connectionLost() {
  if (std::function<void()> callback = LostConnectionCallback()) callback();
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
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  media.Close();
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

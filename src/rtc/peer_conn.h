// RemoteScreenPeerConn: one browser session over WebRTC. It answers the browser's offer (from
// the plan of session_plan.h, with the tracks of session_tracks.h), follows the peer
// connection's states (internal/lifecycle.h), passes the browser's key-frame requests and loss
// reports to the session's media (video_feedback.h, session_media.h), hands the browser's data
// channels to its ChannelBinder (channel_binder.h) and tears the session down in Close.
//
// Threads: the public operations are safe from any thread (see connection.h). The peer
// connection's handlers run on its event thread and do little there; Close and the
// lost-connection callback run on the lifecycle's timer thread when a state change calls for
// them. Confirmed resizes run on the resize handshake's thread. The destructor cancels the timers,
// closes the session if nobody did, and destroys the peer connection (joining its event thread)
// before anything its handlers use; it must run on neither of those threads. Lock order: closeMu_,
// then mu_; mu_ is never held while joining, nor while calling the media.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/streamer.h"
#include "capture/screen_grabber.h"
#include "common/callback_slot.h"
#include "common/stop_signal.h"
#include "encoders/profile.h"
#include "encoders/service.h"
#include "rtc/channel_binder.h"
#include "rtc/connection.h"
#include "rtc/control/clipboard_relay.h"
#include "rtc/control/resize_handshake.h"
#include "rtc/control/session.h"
#include "rtc/ice_servers.h"
#include "rtc/internal/lifecycle.h"
#include "rtc/media_metrics.h"
#include "rtc/session_media.h"
#include "rtc/session_tracks.h"
#include "rtc/webrtc/peer_connection.h"

namespace qv::rtc {

struct SessionPlan;

// Timings of a connection (tests shorten them), whose audio ring it accepts, what its control
// channel logs and the TURN relay it gathers candidates from.
struct ConnectionOptions {
  std::chrono::nanoseconds lostTimeout = std::chrono::seconds(60);
  // A connection not connected this long after its peer connection was made is given up.
  std::chrono::nanoseconds connectTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds gatheringTimeout = std::chrono::seconds(2);
  shmem::SectionTrust sectionTrust;
  bool logKeyCodes = false;  // debugging only: they spell what the viewer types
  TurnSettings turn{};       // no relay when it has no URLs
  // Borrowed; outlives every connection. None: no clipboard with the desk.
  control::ClipboardRelay* clipboard = nullptr;
  // Borrowed; outlives every connection. None: the connection counts into its own.
  MediaMetrics* metrics = nullptr;
  // Makes the session's peer connection; tests give a stand-in.
  webrtc::PeerConnectionFactory makePeerConnection = webrtc::NewPeerConnection;
};

class RemoteScreenPeerConn final : public RemoteScreenConnection,
                                   private internal::SessionHost,
                                   private control::Session {
 public:
  // encoderConfig may be null: the negotiated codec is then encoded with its own defaults.
  RemoteScreenPeerConn(std::vector<std::string> stunServers,
                       std::unique_ptr<capture::ScreenGrabber> grabber,
                       const encoders::Service& encService,
                       std::unique_ptr<encoders::EncoderConfig> encoderConfig,
                       ConnectionOptions options = {});
  ~RemoteScreenPeerConn() override;
  RemoteScreenPeerConn(const RemoteScreenPeerConn&) = delete;
  RemoteScreenPeerConn& operator=(const RemoteScreenPeerConn&) = delete;

  Status Close() override;
  Result<std::string> ProcessOffer(const std::string& offer) override;
  void SetOnConnectionLost(std::function<void()> callback) override;
  void SetSessionID(const std::string& id) override;
  bool Ended() override;

  // Called by the resize handshake once the desk acknowledged the new size.
  void handleResizeConfirmed(int64_t width, int64_t height);
  // The size of the encoded video; (0, 0) before the encoder exists.
  encoders::Point VideoSize() const override { return media_.VideoSize(); }
  // The desk's window size as the grabber last reported it.
  encoders::Point WindowSize() const override { return media_.WindowSize(); }

 private:
  static audio::StreamerOptions AudioOptions(const ConnectionOptions& options);

  // internal::SessionHost, for the lifecycle.
  webrtc::PeerConnectionState currentState() override;
  void startStreamers(bool dataChannelSetup) override;
  void connectionLost() override;
  void closeIfOpen() override;

  // control::Session, for the control protocol of the browser's channels.
  const void* Identity() override { return this; }
  void RequestKeyFrame() override;
  Status ClosePeerConnection() override;
  std::function<void()> LostConnectionCallback() override;
  control::DeskClipboard* Clipboard() override { return options_.clipboard; }
  void CountCommand(std::string_view command) override {
    metrics_.controlMessages.For(command).Add();
  }

  // The steps of ProcessOffer, in their order.
  Status createPeerConnection(const webrtc::CodecParameters& video);
  // Registers the state handlers, before any description is set.
  void followStates(webrtc::PeerConnectionInterface& pc);
  Status createTracks(const SessionPlan& plan);
  Result<std::string> answer(const webrtc::SessionDescription& offer, const SessionPlan& plan);
  void waitForGathering();
  Result<std::string> answerText();
  void reportMissingRelay(const std::string& answer) const;

  void onDataChannel(const std::shared_ptr<webrtc::DataChannelInterface>& channel);
  webrtc::PeerConnectionInterface* peerConnection();

  // Owned for the connection's whole life; encoders keep a pointer to the config.
  const std::vector<std::string> stunServers_;
  const std::unique_ptr<encoders::EncoderConfig> encoderConfig_;
  const std::unique_ptr<capture::ScreenGrabber> grabber_;
  const encoders::Service& encService_;
  const ConnectionOptions options_;
  // Video goes over the data channel the browser opens; written by ProcessOffer before the
  // handlers that read it are registered.
  bool dataChannelSetup_ = false;
  MediaMetrics unobserved_;  // what a connection made without metrics counts into
  MediaMetrics& metrics_ = options_.metrics ? *options_.metrics : unobserved_;
  SessionMedia media_{*grabber_, encService_, encoderConfig_.get(), AudioOptions(options_),
                      metrics_};
  StopSignal gatheringComplete_;  // raised by the gathering handler at the first "complete"

  std::mutex closeMu_;  // serialises Close
  mutable std::mutex mu_;
  CallbackSlot<> onConnectionLost_;
  std::string sessionID_;                                        // guarded by mu_
  bool closed_ = false;                                          // guarded by mu_
  SessionTracks tracks_;                                         // guarded by mu_
  std::unique_ptr<webrtc::PeerConnectionInterface> connection_;  // guarded by mu_

  internal::ConnectionLifecycle lifecycle_{*this, options_.lostTimeout};
  control::ResizeHandshake resizes_{
      [this](int64_t width, int64_t height) { handleResizeConfirmed(width, height); }};
  ChannelBinder channels_{
      media_, *this, resizes_, options_.clipboard,
      options_.logKeyCodes ? control::KeyLogging::kCodes : control::KeyLogging::kHidden};
};

// Resolves profile with GetProfileConfig into the connection's own config.
std::unique_ptr<RemoteScreenPeerConn> newRemoteScreenPeerConnWithProfile(
    std::vector<std::string> stunServers, std::unique_ptr<capture::ScreenGrabber> grabber,
    const encoders::Service& encService, const std::string& profile,
    ConnectionOptions options = {});

}  // namespace qv::rtc

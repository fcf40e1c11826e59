// RemoteScreenPeerConn: one browser session over WebRTC. It answers the browser's offer
// (offer.cpp, from the plan of session_plan.h), follows the peer connection's states
// (internal/lifecycle.h), forwards the browser's key-frame requests and loss reports to the
// session's media (session_media.h), binds the browser's data channels to the control protocol
// (data_channel_setup.cpp, control/) and tears the session down in Close.
//
// Threads: the public operations are safe from any thread (see connection.h). The peer
// connection's handlers run on its event thread and do little there; Close and the
// lost-connection callback run on the lifecycle's timer thread when a state change calls for
// them. Confirmed resizes run on the resize handshake's thread. The destructor cancels the timers,
// closes the session if nobody did, and destroys the peer connection (joining its event thread)
// before anything its handlers use; it must run on neither of those threads. Lock order: closeMu,
// then mu; mu is never held while joining, nor while calling the media.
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
#include "rtc/audio_track.h"
#include "rtc/connection.h"
#include "rtc/control/controller.h"
#include "rtc/control/clipboard_relay.h"
#include "rtc/control/resize_handshake.h"
#include "rtc/control/session.h"
#include "rtc/ice_servers.h"
#include "rtc/internal/lifecycle.h"
#include "rtc/internal/loss_rate_controller.h"
#include "rtc/media_metrics.h"
#include "rtc/session_media.h"
#include "rtc/streamer.h"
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
  encoders::Point VideoSize() const override { return media.VideoSize(); }
  // The desk's window size as the grabber last reported it.
  encoders::Point WindowSize() const override { return media.WindowSize(); }

 private:
  friend struct PeerConnTestAccess;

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
  control::DeskClipboard* Clipboard() override { return options.clipboard; }
  void CountCommand(std::string_view command) override {
    metrics.controlMessages.For(command).Add();
  }

  // Offer processing (offer.cpp).
  Status createPeerConnection(const webrtc::CodecParameters& video);
  // Registers the state handlers, before any description is set.
  void followStates(webrtc::PeerConnection& pc);
  Status createTracks(const SessionPlan& plan);
  Status addTracks(const SessionPlan& plan);
  void startRtcpReaders();
  void waitForGathering();
  void reportMissingRelay(const std::string& answer) const;
  Result<std::string> answerText();
  void onRtcpFeedback(webrtc::RtcpFeedbackKind kind);
  void followLoss(internal::LossRateController& control, const webrtc::ReceiverReport& report);

  // The data-channel handler (data_channel_setup.cpp).
  void onDataChannel(const std::shared_ptr<webrtc::DataChannel>& channel);
  void bindControl(const std::shared_ptr<webrtc::DataChannel>& channel);
  // Releases at the desk the keys and buttons every channel's viewer left pressed.
  void releaseHeldInput();
  webrtc::PeerConnection* peerConnection();

  // Owned for the connection's whole life; encoders keep a pointer to the config.
  const std::vector<std::string> stunServers;
  const std::unique_ptr<encoders::EncoderConfig> encoderConfig;
  const std::unique_ptr<capture::ScreenGrabber> grabber;
  const encoders::Service& encService;
  const ConnectionOptions options;
  MediaMetrics unobserved;  // what a connection made without metrics counts into
  MediaMetrics& metrics = options.metrics ? *options.metrics : unobserved;
  // Video goes over the data channel the browser opens; written by ProcessOffer before the
  // handlers that read it are registered.
  bool dataChannelSetup = false;
  SessionMedia media{*grabber, encService, encoderConfig.get(), AudioOptions(options), metrics};
  StopSignal gatheringComplete;  // raised by the gathering handler at the first "complete"

  std::mutex closeMu;  // serialises Close
  mutable std::mutex mu;
  CallbackSlot<> onConnectionLost;
  std::string sessionID;                                // guarded by mu
  bool closed = false;                                  // guarded by mu
  std::shared_ptr<webrtc::SampleTrack> track;          // guarded by mu
  std::shared_ptr<webrtc::SampleTrack> audioTrack;     // guarded by mu
  std::shared_ptr<webrtc::DataChannel> dataChannel;    // guarded by mu
  std::unique_ptr<webrtc::PeerConnection> connection;  // guarded by mu

  // One per channel the browser opened, to release what each left pressed when the session
  // ends; guarded by mu.
  std::vector<std::weak_ptr<control::Controller>> controllers;

  internal::ConnectionLifecycle lifecycle{*this, options.lostTimeout};
  control::ResizeHandshake resizes{
      [this](int64_t width, int64_t height) { handleResizeConfirmed(width, height); }};
};

// Resolves profile with GetProfileConfig into the connection's own config.
std::unique_ptr<RemoteScreenPeerConn> newRemoteScreenPeerConnWithProfile(
    std::vector<std::string> stunServers, std::unique_ptr<capture::ScreenGrabber> grabber,
    const encoders::Service& encService, const std::string& profile,
    ConnectionOptions options = {});

}  // namespace qv::rtc

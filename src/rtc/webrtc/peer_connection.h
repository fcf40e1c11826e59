// One WebRTC peer connection, answering a browser's offer: tracks to send, the offer/answer
// exchange, ICE with the configured STUN server, the browser's data channels and the connection
// states. Built on GStreamer's webrtcbin, which stays hidden behind this class.
//
// Liveness: the ICE stack underneath never notices a browser that went away, so the connection
// state is derived here. Once connected, no packet from the browser (RTP, RTCP or data-channel
// traffic) for `disconnected_after` reports "disconnected", traffic again reports "connected",
// and `failed_after` of silence reports "failed". The browser closing its peer connection (an
// RTCP BYE, or its SCTP association going away) reports "closed" at once. A browser tab that
// closes without closing its peer connection sends nothing (Chromium), so that is silence too.
// The ICE connection state follows the same rules. "failed" and "closed" are final, except that
// Close() moves a failed connection on to "closed".
//
// Threads: each peer connection owns an event thread (a GLib main loop). Every handler runs on
// it, one at a time, in the order the events happened. Handlers may call any method here,
// Close() included, but must not destroy the peer connection. GStreamer's own threads only hand
// work to the event thread; nothing calls back into webrtcbin from inside its signals.
// Thread-safety: all methods are safe from any thread; the blocking ones (the description
// steps, WaitForGatheringComplete, Close) block only the caller. The destructor must not run on
// the event thread; handlers still queued then are dropped.
// Lock order: the connection's state lock, then the event queue's lock; neither is held while a
// handler or GStreamer runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "rtc/webrtc/data_channel.h"
#include "rtc/webrtc/peer_connection_interface.h"
#include "rtc/webrtc/uuid.h"

namespace qv::rtc::webrtc {

class PeerConnection final : public PeerConnectionInterface {
 public:
  [[nodiscard]] static Result<std::unique_ptr<PeerConnection>> Create(MediaEngine engine,
                                                                      Configuration config);
  ~PeerConnection() override;
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Adds a track on a send-receive transceiver / on a transceiver of the given direction. Fail
  // when the track's codec is not registered with the media engine, after the remote
  // description was set, and on a closed connection.
  [[nodiscard]] Result<std::shared_ptr<RtpSender>> AddTrack(
      std::shared_ptr<SampleTrack> track) override;
  [[nodiscard]] Result<std::shared_ptr<RtpSender>> AddTransceiverFromTrack(
      std::shared_ptr<SampleTrack> track, TransceiverDirection direction) override;
  std::vector<std::shared_ptr<RtpSender>> GetSenders() const override;

  // The offer/answer exchange, in this order, once per connection. Setting the offer also picks,
  // for every track, the payload type the offer gave its codec; it fails when the offer has no
  // section of the track's kind or no payload type for its codec.
  [[nodiscard]] Status SetRemoteDescription(const SessionDescription& offer) override;
  [[nodiscard]] Result<SessionDescription> CreateAnswer() override;
  [[nodiscard]] Status SetLocalDescription(const SessionDescription& answer) override;

  // The local description with the candidates gathered so far; none before it is set.
  std::optional<SessionDescription> LocalDescription() const override;

  // Waits until ICE gathering completes or the timeout passes; true when it completed.
  bool WaitForGatheringComplete(std::chrono::milliseconds timeout);

  PeerConnectionState ConnectionState() const override;
  IceConnectionState IceState() const;
  IceGatheringState GatheringState() const;

  void OnConnectionStateChange(std::function<void(PeerConnectionState)> handler) override;
  void OnIceConnectionStateChange(std::function<void(IceConnectionState)> handler) override;
  void OnIceGatheringStateChange(std::function<void(IceGatheringState)> handler) override;
  void OnDataChannel(std::function<void(std::shared_ptr<DataChannelInterface>)> handler) override;

  // Stops the media and the transports and reports "closed". Closing again does nothing.
  [[nodiscard]] Status Close() override;

  struct Impl;

 private:
  explicit PeerConnection(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;  // shared with GStreamer's signal handlers, which hold it weakly
};

// PeerConnection::Create as a PeerConnectionFactory: the agent's sessions are made with it.
[[nodiscard]] Result<std::unique_ptr<PeerConnectionInterface>> NewPeerConnection(
    MediaEngine engine, Configuration config);

}  // namespace qv::rtc::webrtc

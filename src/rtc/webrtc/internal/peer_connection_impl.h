// The inside of PeerConnection: the pipeline around webrtcbin, the event thread, the derived
// states and the taps below webrtcbin (internal/session_taps.h). GStreamer's signal handlers hold
// the Impl weakly; every user handler runs as a task on the event loop. Shutdown() stops the
// pipeline and the loop, so that what remains is only memory to free, on whatever thread lets go
// last. Hence the loop's tasks, timers and bus watch, and the receive tap, may use plain pointers
// into the Impl and its taps: none of them runs after Shutdown().
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/callback_slot.h"
#include "rtc/webrtc/internal/connection_states.h"
#include "rtc/webrtc/internal/event_loop.h"
#include "rtc/webrtc/internal/media_chain.h"
#include "rtc/webrtc/internal/session_taps.h"
#include "rtc/webrtc/peer_connection.h"

namespace qv::rtc::webrtc {

struct PeerConnection::Impl : std::enable_shared_from_this<PeerConnection::Impl> {
  Impl(MediaEngine media, Configuration configuration);
  ~Impl();

  // peer_connection.cpp
  Result<std::shared_ptr<RtpSender>> AddSender(std::shared_ptr<SampleTrack> track,
                                               TransceiverDirection direction);
  Status CloseConnection();
  void Shutdown();
  void Report(const internal::StateChanges& changes);  // under mu
  template <class Handler, class Value>
  void PostHandler(Handler Impl::*handler, Value value);

  // negotiation.cpp
  Status ApplyOffer(const SessionDescription& offer);
  Result<SessionDescription> MakeAnswer();
  Status ApplyAnswer(const SessionDescription& answer);
  std::optional<SessionDescription> CurrentLocalDescription() const;

  // signals.cpp
  Status ConnectSignals();  // creates webrtcbin and its taps and connects to them
  void OnStackConnectionState(PeerConnectionState state);
  void OnStackIceState(IceConnectionState state);
  void OnGatheringState(IceGatheringState state);
  void OnNewDataChannel(GstWebRTCDataChannel* channel);
  void StartLivenessChecks();  // once the local description is set
  void OnPeerClosed(const char* why);
  void OnElementError(GstObject* element, const std::string& text);

  const MediaEngine engine;
  const Configuration config;
  internal::EventLoop loop;
  GstElement* pipeline = nullptr;  // owned
  GstElement* webrtc = nullptr;    // owned reference
  std::unique_ptr<internal::SessionTaps> taps;  // made with webrtcbin

  mutable std::mutex mu;
  std::condition_variable gathering_changed;
  internal::ConnectionStates states;                          // guarded by mu
  IceGatheringState gathering = IceGatheringState::kNew;      // guarded by mu
  bool remote_set = false;                                    // guarded by mu
  bool local_set = false;                                     // guarded by mu
  bool closed = false;                                        // guarded by mu
  std::vector<std::shared_ptr<RtpSender>> senders;            // guarded by mu
  std::vector<std::shared_ptr<internal::MediaChain>> chains;  // guarded by mu; one per sender
  std::vector<std::weak_ptr<DataChannel>> channels;           // guarded by mu
  CallbackSlot<PeerConnectionState> on_connection_state;
  CallbackSlot<IceConnectionState> on_ice_state;
  CallbackSlot<IceGatheringState> on_gathering_state;
  CallbackSlot<std::shared_ptr<DataChannelInterface>> on_data_channel;
};

template <class Handler, class Value>
void PeerConnection::Impl::PostHandler(Handler Impl::*handler, Value value) {
  loop.Post([this, handler, value] { (this->*handler)(value); });
}

}  // namespace qv::rtc::webrtc

// The sending side of one track in a peer connection, and its RTCP reader: the browser's
// payload-specific feedback that asks for a new key frame, reported per request and per kind.
//
// Thread-safety: all methods are safe from any thread. The feedback handler runs on the peer
// connection's event thread (see peer_connection.h), one call per request, in arrival order; a
// Picture Loss Indication and a Full Intra Request in one compound packet make two calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/callback_slot.h"
#include "rtc/webrtc/track.h"

namespace qv::rtc::webrtc {

enum class RtcpFeedbackKind { kPictureLoss, kFullIntraRequest };

enum class TransceiverDirection { kSendRecv, kSendOnly };

class RtpSender {
 public:
  RtpSender(std::shared_ptr<SampleTrack> track, TransceiverDirection direction, uint32_t ssrc);
  RtpSender(const RtpSender&) = delete;
  RtpSender& operator=(const RtpSender&) = delete;

  const std::shared_ptr<SampleTrack>& track() const { return track_; }
  TransceiverDirection direction() const { return direction_; }
  uint32_t ssrc() const { return ssrc_; }  // the RTP stream's synchronisation source

  // Replaces the feedback handler; an empty function stops the reports.
  void OnRtcpFeedback(std::function<void(RtcpFeedbackKind)> handler);

  // Called by the peer connection on its event thread.
  void DeliverFeedback(RtcpFeedbackKind kind);

 private:
  const std::shared_ptr<SampleTrack> track_;
  const TransceiverDirection direction_;
  const uint32_t ssrc_;

  CallbackSlot<RtcpFeedbackKind> handler_;
};

}  // namespace qv::rtc::webrtc

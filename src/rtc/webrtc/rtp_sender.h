// The sending side of one track in a peer connection, and its RTCP reader: the browser's
// payload-specific feedback that asks for a new key frame, reported per request and per kind,
// and the browser's receiver reports on the stream, one call per new report.
//
// Thread-safety: all methods are safe from any thread. The feedback handler runs on the peer
// connection's event thread (see peer_connection.h), one call per request, in arrival order; a
// Picture Loss Indication and a Full Intra Request in one compound packet make two calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/callback_slot.h"
#include "rtc/webrtc/track.h"

namespace qv::rtc::webrtc {

enum class RtcpFeedbackKind { kPictureLoss, kFullIntraRequest };

enum class TransceiverDirection { kSendRecv, kSendOnly };

// A receiver report block about the stream (RFC 3550, 6.4.1), with the sender's own count.
struct ReceiverReport {
  std::chrono::steady_clock::time_point seen;  // when the agent noticed the report
  double fractionLost = 0;  // of the packets expected since the browser's previous report, 0..1
  uint64_t octetsSent = 0;  // payload bytes the stream had sent when the report was noticed
  // The round trip the report tells; none before the browser had a sender report of ours.
  std::optional<std::chrono::nanoseconds> roundTrip;
};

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

  // Replaces the receiver-report handler; an empty function stops the reports.
  void OnReceiverReport(std::function<void(const ReceiverReport&)> handler);

  // Called by the peer connection on its event thread.
  void DeliverFeedback(RtcpFeedbackKind kind);
  void DeliverReceiverReport(const ReceiverReport& report);

 private:
  const std::shared_ptr<SampleTrack> track_;
  const TransceiverDirection direction_;
  const uint32_t ssrc_;

  CallbackSlot<RtcpFeedbackKind> handler_;
  CallbackSlot<const ReceiverReport&> report_handler_;
};

}  // namespace qv::rtc::webrtc

/*
 * Holds a track with its fixed direction and SSRC, and passes RTCP feedback and receiver reports
 * to the handlers set for them, each in its own slot so that replacing one leaves the other alone.
 */
#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc::webrtc {

RtpSender::RtpSender(std::shared_ptr<SampleTrack> track, TransceiverDirection direction,
                     uint32_t ssrc)
    : track_(std::move(track)), direction_(direction), ssrc_(ssrc) {}

void RtpSender::OnRtcpFeedback(std::function<void(RtcpFeedbackKind)> handler) {
  handler_.Set(std::move(handler));
}

void RtpSender::DeliverFeedback(RtcpFeedbackKind kind) {
  handler_(kind);
}

void RtpSender::OnReceiverReport(std::function<void(const ReceiverReport&)> handler) {
  report_handler_.Set(std::move(handler));
}

void RtpSender::DeliverReceiverReport(const ReceiverReport& report) { report_handler_(report); }

}  // namespace qv::rtc::webrtc

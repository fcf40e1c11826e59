#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc::webrtc {

RtpSender::RtpSender(std::shared_ptr<SampleTrack> track, TransceiverDirection direction,
                     uint32_t ssrc)
    : track_(std::move(track)), direction_(direction), ssrc_(ssrc) {}

void RtpSender::OnRtcpFeedback(std::function<void(RtcpFeedbackKind)> handler) {
  std::lock_guard lock(mu_);
  handler_ = std::move(handler);
}

void RtpSender::DeliverFeedback(RtcpFeedbackKind kind) {
  std::function<void(RtcpFeedbackKind)> handler;
  {
    std::lock_guard lock(mu_);
    handler = handler_;
  }
  if (handler) handler(kind);
}

void RtpSender::OnReceiverReport(std::function<void(const ReceiverReport&)> handler) {
  std::lock_guard lock(mu_);
  report_handler_ = std::move(handler);
}

void RtpSender::DeliverReceiverReport(const ReceiverReport& report) {
  std::function<void(const ReceiverReport&)> handler;
  {
    std::lock_guard lock(mu_);
    handler = report_handler_;
  }
  if (handler) handler(report);
}

}  // namespace qv::rtc::webrtc

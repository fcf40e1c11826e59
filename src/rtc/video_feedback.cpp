#include "rtc/video_feedback.h"

#include "common/log.h"
#include "rtc/internal/loss_rate_controller.h"

namespace qv::rtc {
namespace {

// Every request is passed on: the encoder coalesces them where it needs to.
void OnRtcpFeedback(SessionMedia& media, webrtc::RtcpFeedbackKind kind) {
  if (kind == webrtc::RtcpFeedbackKind::kPictureLoss) {
    log::Printf("✓ RTCP PLI received - requesting keyframe");
  } else {
    log::Printf("✓ RTCP FIR received - requesting keyframe");
  }
  media.ForceKeyFrame();
}

// The browser reports several times a second, so only a cut and the return to the profile's
// rate are logged.
void FollowLoss(SessionMedia& media, internal::LossRateController& control, int64_t profileRate,
                const webrtc::ReceiverReport& report) {
  const int64_t before = control.target();
  const int64_t target = control.OnReport(report);
  if (target < before || (target > before && target == profileRate)) {
    log::Printf("Video bit rate %lld kbit/s (%.1f%% lost)", static_cast<long long>(target / 1000),
                report.fractionLost * 100);
  }
  media.SetBitrate(target);
}

}  // namespace

void FollowVideoFeedback(const std::vector<std::shared_ptr<webrtc::RtpSender>>& senders,
                         SessionMedia& media, const encoders::EncoderConfig* config,
                         MediaMetrics& metrics) {
  for (const auto& sender : senders) {
    if (sender->track()->kind() != webrtc::MediaKind::kVideo) continue;
    log::Printf("✓ Starting RTCP feedback loop for video sender");
    sender->OnRtcpFeedback(
        [&media](webrtc::RtcpFeedbackKind kind) { OnRtcpFeedback(media, kind); });
    // The profile's MaxBitrate stays the encoder's bound for single pictures.
    std::shared_ptr<internal::LossRateController> control;
    if (config && config->Bitrate > 0) {
      control = std::make_shared<internal::LossRateController>(config->MinBitrate, config->Bitrate);
    }
    sender->OnReceiverReport([&media, &metrics, control, rate = config ? config->Bitrate : 0](
                                 const webrtc::ReceiverReport& report) {
      metrics.OnReceiverReport(report);
      if (control) FollowLoss(media, *control, rate, report);
    });
  }
}

}  // namespace qv::rtc

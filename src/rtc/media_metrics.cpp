#include "rtc/media_metrics.h"

#include <chrono>

#include "rtc/internal/h264_key_frame.h"

namespace qv::rtc {

void MediaMetrics::SessionStarted() {
  sessionsStarted.Add();
  sessionsActive.Add(1);
}

void MediaMetrics::SessionEnded() {
  sessionsEnded.Add();
  sessionsActive.Add(-1);
}

void MediaMetrics::FrameSent(std::span<const uint8_t> payload, bool onTrack) {
  framesSent.Add();
  videoBytesSent.Add(payload.size());
  if (onTrack && internal::IsH264KeyFrame(payload)) keyFramesSent.Add();
}

void MediaMetrics::OnReceiverReport(const webrtc::ReceiverReport& report) {
  packetLossRatio.Set(report.fractionLost);
  if (report.roundTrip) {
    roundTripSeconds.Set(std::chrono::duration<double>(*report.roundTrip).count());
  }
}

}  // namespace qv::rtc

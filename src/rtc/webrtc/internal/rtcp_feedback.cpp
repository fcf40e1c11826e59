#include "rtc/webrtc/internal/rtcp_feedback.h"

namespace qv::rtc::webrtc::internal {

std::optional<RtcpFeedbackKind> KeyFrameRequest(unsigned packet_type, unsigned format) {
  constexpr unsigned kPayloadSpecificFeedback = 206;
  if (packet_type != kPayloadSpecificFeedback) return std::nullopt;
  if (format == 1) return RtcpFeedbackKind::kPictureLoss;
  if (format == 4) return RtcpFeedbackKind::kFullIntraRequest;
  return std::nullopt;
}

std::vector<uint32_t> FullIntraRequestTargets(std::span<const uint8_t> fci) {
  std::vector<uint32_t> targets;
  for (size_t at = 0; at + 8 <= fci.size(); at += 8) {
    targets.push_back(uint32_t{fci[at]} << 24 | uint32_t{fci[at + 1]} << 16 |
                      uint32_t{fci[at + 2]} << 8 | uint32_t{fci[at + 3]});
  }
  return targets;
}

}  // namespace qv::rtc::webrtc::internal

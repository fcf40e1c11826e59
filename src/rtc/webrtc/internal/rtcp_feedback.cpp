#include "rtc/webrtc/internal/rtcp_feedback.h"

namespace qv::rtc::webrtc::internal {

std::optional<RtcpFeedbackKind> KeyFrameRequest(unsigned packet_type, unsigned format) {
  constexpr unsigned kPayloadSpecificFeedback = 206;
  if (packet_type != kPayloadSpecificFeedback) return std::nullopt;
  if (format == 1) return RtcpFeedbackKind::kPictureLoss;
  if (format == 4) return RtcpFeedbackKind::kFullIntraRequest;
  return std::nullopt;
}

namespace {

// Reads a big-endian number without a bounds check: the caller must make sure four bytes remain at
// that position.
uint32_t Word(std::span<const uint8_t> bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         uint32_t{bytes[at + 3]};
}

}  // namespace

std::vector<uint32_t> FullIntraRequestTargets(std::span<const uint8_t> fci) {
  std::vector<uint32_t> targets;
  for (size_t at = 0; at + 8 <= fci.size(); at += 8) targets.push_back(Word(fci, at));
  return targets;
}

std::vector<ReportBlock> ReportBlocks(std::span<const uint8_t> compound) {
  constexpr unsigned kSenderReport = 200, kReceiverReport = 201;
  constexpr size_t kHeader = 8, kSenderInfo = 20, kBlock = 24;
  std::vector<ReportBlock> blocks;
  for (size_t at = 0; at + 4 <= compound.size();) {
    const size_t length = (size_t{compound[at + 2]} << 8 | compound[at + 3]) * 4 + 4;
    if (at + length > compound.size()) break;
    const unsigned type = compound[at + 1];
    if (type == kSenderReport || type == kReceiverReport) {
      size_t block = at + kHeader + (type == kSenderReport ? kSenderInfo : 0);
      for (unsigned n = compound[at] & 0x1f; n > 0 && block + kBlock <= at + length; --n) {
        blocks.push_back({Word(compound, block), compound[block + 4] / 256.0,
                          Word(compound, block + 16), Word(compound, block + 20)});
        block += kBlock;
      }
    }
    at += length;
  }
  return blocks;
}

uint32_t NtpShortTime(std::chrono::system_clock::time_point time) {
  constexpr uint64_t kUnixToNtpSeconds = 2'208'988'800;
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  const uint64_t seconds = static_cast<uint64_t>(micros / 1'000'000) + kUnixToNtpSeconds;
  const uint64_t fraction = static_cast<uint64_t>(micros % 1'000'000) * 65536 / 1'000'000;
  return static_cast<uint32_t>((seconds & 0xffff) << 16 | fraction);
}

std::optional<std::chrono::nanoseconds> RoundTrip(uint32_t arrival, const ReportBlock& block) {
  constexpr uint32_t kMinute = 60u << 16;
  if (block.lastSenderReport == 0) return std::nullopt;
  const uint32_t held = arrival - block.lastSenderReport;  // modulo 2^32, as the clock wraps
  if (held < block.delaySinceLastSenderReport || held > kMinute) return std::nullopt;
  const uint64_t units = held - block.delaySinceLastSenderReport;
  return std::chrono::nanoseconds(static_cast<int64_t>(units * 1'000'000'000 / 65536));
}

}  // namespace qv::rtc::webrtc::internal

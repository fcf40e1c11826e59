/*
 * Sorts out key-frame requests by type and format, and reads SSRCs and loss figures from raw RTCP
 * bytes. Both loops check that an entry fits before Word reads it.
 */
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
    // The length field counts 32-bit words less one: 7 means 32 bytes, a receiver report with one
    // block. The result is at least 4, so the loop always advances.
    const size_t length = (size_t{compound[at + 2]} << 8 | compound[at + 3]) * 4 + 4;
    if (at + length > compound.size()) break;
    const unsigned type = compound[at + 1];
    if (type == kSenderReport || type == kReceiverReport) {
      size_t block = at + kHeader + (type == kSenderReport ? kSenderInfo : 0);
      // The low five bits give the number of blocks, but reading also stops at the packet's own
      // end.
      for (unsigned n = compound[at] & 0x1f; n > 0 && block + kBlock <= at + length; --n) {
        // The loss byte is in 256ths: 64 becomes 0.25.
        blocks.push_back({Word(compound, block), compound[block + 4] / 256.0});
        block += kBlock;
      }
    }
    at += length;
  }
  return blocks;
}

}  // namespace qv::rtc::webrtc::internal

#include "rtc/internal/h264_key_frame.h"

namespace qv::rtc::internal {

bool IsH264KeyFrame(std::span<const uint8_t> annexB) {
  constexpr unsigned kFirstSlice = 1, kIdrSlice = 5;
  // A NAL unit's header follows each 00 00 01 (a four-byte start code ends the same way).
  for (size_t at = 0; at + 3 < annexB.size(); ++at) {
    if (annexB[at] != 0 || annexB[at + 1] != 0 || annexB[at + 2] != 1) continue;
    const unsigned type = annexB[at + 3] & 0x1f;
    if (type >= kFirstSlice && type <= kIdrSlice) return type == kIdrSlice;
    at += 3;
  }
  return false;
}

}  // namespace qv::rtc::internal

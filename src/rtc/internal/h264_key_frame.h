// Whether an H.264 access unit (Annex B) is a key frame: its first slice is an IDR slice. Only
// the parameter sets and messages before that slice are read, so a large picture costs no more
// than a small one.
#pragma once

#include <cstdint>
#include <span>

namespace qv::rtc::internal {

bool IsH264KeyFrame(std::span<const uint8_t> annexB);

}  // namespace qv::rtc::internal

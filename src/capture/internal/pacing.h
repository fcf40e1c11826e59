// Frame pacing of the screen grabber loop: one frame per period, the frame's own work counted
// against the period.
#pragma once

#include <algorithm>
#include <chrono>

namespace qv::capture::internal {

// 1000 / fps milliseconds in integer division, 0 above 1000 fps. Callers pass at least 1; a rate
// of 0 or below is taken as 1 rather than dividing by zero or pacing backwards.
constexpr std::chrono::milliseconds FramePeriod(int fps) {
  return std::chrono::milliseconds(1000 / std::max(fps, 1));
}

// What is left of the period after a frame that took elapsed; never negative.
constexpr std::chrono::nanoseconds PacingSleep(std::chrono::milliseconds period,
                                               std::chrono::nanoseconds elapsed) {
  return std::max(std::chrono::nanoseconds(period) - elapsed, std::chrono::nanoseconds::zero());
}

}  // namespace qv::capture::internal

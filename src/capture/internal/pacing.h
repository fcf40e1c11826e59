// Frame pacing of the screen grabber loop: one frame per period, the frame's own work counted
// against the period, and the next frame looked for a little before it is due.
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

// How long the grabber sleeps after a frame before it looks for the next one: what is left of
// three quarters of the period. It then polls until the frame is there, so it reads each of the
// desk's frames within a poll of its writing. Sleeping the whole period instead lets every late
// wake-up of a loaded machine push the reads behind the desk's writes, and a period of whole
// milliseconds (33 for the desk's 33.3) wins that back only a third of a millisecond per frame.
constexpr std::chrono::nanoseconds SleepBeforeNextFrame(std::chrono::milliseconds period,
                                                        std::chrono::nanoseconds elapsed) {
  return std::max(std::chrono::nanoseconds(period) * 3 / 4 - elapsed,
                  std::chrono::nanoseconds::zero());
}

}  // namespace qv::capture::internal

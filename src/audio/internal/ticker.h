// Tick arithmetic for a fixed-period loop paced against absolute deadlines: the schedule never
// drifts with the time each step takes, and ticks missed while a step ran late are dropped
// rather than run back to back.
#pragma once

#include <chrono>

namespace qv::audio::internal {

// The first deadline on the grid `deadline` + k × period (k ≥ 1) that is not before now.
template <class Clock, class Duration>
std::chrono::time_point<Clock, Duration> NextTick(std::chrono::time_point<Clock, Duration> deadline,
                                                  std::chrono::time_point<Clock, Duration> now,
                                                  Duration period) {
  deadline += period;
  if (deadline < now) deadline += ((now - deadline + period - Duration(1)) / period) * period;
  return deadline;
}

}  // namespace qv::audio::internal

/*
 * Derives each due time from the start of the last turn and whether it took a new frame.
 */
#include "rtc/internal/output_pacer.h"

namespace qv::rtc::internal {

// Backdating by one interval makes a first frame due before start, so it need not wait.
OutputPacer::OutputPacer(std::chrono::nanoseconds interval, Clock::time_point start)
    : interval_(interval), last_(start - interval) {}

OutputPacer::Clock::time_point OutputPacer::Due(bool frameWaiting) const {
  if (frameWaiting) return last_ + interval_ - interval_ / 4;
  return last_ + interval_ + (lastFresh_ ? interval_ / 4 : std::chrono::nanoseconds::zero());
}

void OutputPacer::Turned(Clock::time_point now, bool fresh) {
  last_ = now;
  lastFresh_ = fresh;
}

}  // namespace qv::rtc::internal

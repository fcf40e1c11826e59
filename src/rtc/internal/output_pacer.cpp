#include "rtc/internal/output_pacer.h"

#include <algorithm>

namespace qv::rtc::internal {

OutputPacer::OutputPacer(std::chrono::nanoseconds interval, StillPacing still,
                         Clock::time_point start)
    : interval_(interval),
      still_(still),
      allowed_(start - interval),
      last_(start),
      lastFresh_(start) {}

OutputPacer::Clock::time_point OutputPacer::Due(bool frameWaiting, bool keyFrameWanted) const {
  if (frameWaiting || keyFrameWanted) return allowed_;
  Clock::time_point repeat = last_ + still_.keepAlive;
  if (refinePending_) repeat = std::min(repeat, lastFresh_ + still_.refineAfter);
  return std::max(repeat, allowed_);
}

bool OutputPacer::RefinementDue(Clock::time_point now) const {
  return refinePending_ && now >= lastFresh_ + still_.refineAfter;
}

// Encodes keep to a grid of one per interval, so that over any stretch they stay within the
// rate, and a frame a little late leaves the grid where it was. A turn more than a quarter
// interval behind the grid moves it to a quarter interval before the turn: a pause earns no
// burst, and the next encode may come three quarters of an interval later.
void OutputPacer::Turned(Clock::time_point now, bool fresh) {
  if (fresh) {
    lastFresh_ = now;
    refinePending_ = true;
  } else if (RefinementDue(now)) {
    refinePending_ = false;
  }
  allowed_ = std::max(allowed_, now - interval_ / 4) + interval_;
  last_ = now;
}

}  // namespace qv::rtc::internal

#include "rtc/internal/output_pacer.h"

#include <algorithm>

namespace qv::rtc::internal {

OutputPacer::OutputPacer(std::chrono::nanoseconds interval, StillPacing still,
                         Clock::time_point start)
    : interval_(interval),
      perSecond_(std::max<size_t>(1, (std::chrono::seconds(1) + interval / 2) / interval)),
      still_(still),
      last_(start),
      lastFresh_(start) {}

OutputPacer::Clock::time_point OutputPacer::allowed() const {
  if (encodes_.empty()) return Clock::time_point::min();
  Clock::time_point earliest = encodes_.back() + interval_ - interval_ / 4;
  if (encodes_.size() == perSecond_) {
    const auto gaps = static_cast<int64_t>(perSecond_) - 1;
    earliest = std::max(earliest, encodes_.front() + interval_ * gaps);
  }
  return earliest;
}

OutputPacer::Clock::time_point OutputPacer::Due(bool frameWaiting, bool keyFrameWanted) const {
  if (frameWaiting || keyFrameWanted) return allowed();
  Clock::time_point repeat = last_ + still_.keepAlive;
  if (refinePending_) repeat = std::min(repeat, refinementAt());
  return std::max(repeat, allowed());
}

OutputPacer::Clock::time_point OutputPacer::refinementAt() const {
  const Clock::time_point spaced = lastRefinement_ == Clock::time_point::min()
                                       ? lastRefinement_
                                       : lastRefinement_ + still_.refineEvery;
  return std::max(lastFresh_ + still_.refineAfter, spaced);
}

bool OutputPacer::RefinementDue(Clock::time_point now) const {
  return refinePending_ && now >= refinementAt();
}

void OutputPacer::Turned(Clock::time_point now, bool fresh) {
  if (fresh) {
    lastFresh_ = now;
    refinePending_ = true;
  } else if (RefinementDue(now)) {
    refinePending_ = false;
    lastRefinement_ = now;
  }
  encodes_.push_back(now);
  if (encodes_.size() > perSecond_) encodes_.pop_front();
  last_ = now;
}

}  // namespace qv::rtc::internal

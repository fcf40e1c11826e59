#include "qvdesk/publish_pacer.h"

#include <algorithm>

namespace qv::desk {

void PublishPacer::Changed(Clock::time_point now) {
  if (!changed_) changed_ = now;
}

std::optional<PublishPacer::Clock::time_point> PublishPacer::Due() const {
  if (!changed_) return std::nullopt;
  return std::max(*changed_ + coalesce_, earliest_);
}

void PublishPacer::Taken(Clock::time_point now, uint32_t fps) {
  changed_.reset();
  earliest_ = now + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::nanoseconds(1'000'000'000 / std::max(fps, 1u)));
}

}  // namespace qv::desk

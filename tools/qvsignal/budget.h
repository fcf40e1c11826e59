// How often a viewer may do something (send an offer): up to per_minute at once, then one each
// 1/per_minute of a minute as time passes. Time is passed in, so that tests need no clock. Not
// thread-safe.
#pragma once

#include <chrono>

namespace qv::signal_server {

class Budget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Budget(int per_minute)
      : interval_(Clock::duration(std::chrono::minutes(1)) / per_minute) {}

  // True, and spent, when the budget allows one more at now.
  bool Take(Clock::time_point now);

 private:
  Clock::duration interval_;
  // When the budget would be whole again if nothing more were taken; the past means whole.
  Clock::time_point whole_at_{};
};

}  // namespace qv::signal_server

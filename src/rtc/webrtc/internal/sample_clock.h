// Presentation times for samples written with a duration: each sample starts where the previous
// one ended, so RTP timestamps advance by exactly the durations (960 per 20 ms Opus packet, 3000
// per frame at 30 fps) however unevenly the writer runs. When the writer falls behind the
// pipeline clock by more than max_lag (it stalled, or skipped samples), the next sample starts at
// the clock again; times never go backwards.
//
// Thread-safety: none; the owner serialises the calls.
#pragma once

#include <chrono>

namespace qv::rtc::webrtc::internal {

class SampleClock {
 public:
  explicit SampleClock(std::chrono::nanoseconds max_lag) : max_lag_(max_lag) {}

  // The presentation time of a sample written when the pipeline's running time is now.
  std::chrono::nanoseconds Next(std::chrono::nanoseconds now, std::chrono::nanoseconds duration) {
    std::chrono::nanoseconds start = started_ ? next_ : now;
    if (start + max_lag_ < now) start = now;
    started_ = true;
    next_ = start + duration;
    return start;
  }

 private:
  const std::chrono::nanoseconds max_lag_;
  bool started_ = false;
  std::chrono::nanoseconds next_{0};
};

}  // namespace qv::rtc::webrtc::internal

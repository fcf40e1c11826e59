// Presentation times for samples written with a duration, in one of two ways.
//
// Contiguous (audio): each sample starts where the previous one ended, so RTP timestamps
// advance by exactly the durations (960 per 20 ms Opus packet) however unevenly the writer runs.
// When the writer falls behind the pipeline clock by more than max_lag (it stalled, or skipped
// samples), the next sample starts at the clock again.
//
// At write time (video): a sample starts when it is written. A video writer repeats its newest
// frame when no new one came and drops frames when it falls behind, and a re-initialised stream
// leaves a gap; counted durations would then step a whole frame away from the frames' real
// times at each of these, for good. The browser reads such steps as changes of network delay:
// its jitter buffer and its estimate of the sender's clock hold every later frame longer.
//
// Times never go backwards, and at write time two samples are at least min_step apart, so that
// no two frames share an RTP timestamp.
//
// Thread-safety: none; the owner serialises the calls.
#pragma once

#include <algorithm>
#include <chrono>

namespace qv::rtc::webrtc::internal {

class SampleClock {
 public:
  static SampleClock Contiguous(std::chrono::nanoseconds max_lag) {
    return SampleClock(false, max_lag);
  }
  static SampleClock AtWriteTime(std::chrono::nanoseconds min_step) {
    return SampleClock(true, min_step);
  }

  // The presentation time of a sample written when the pipeline's running time is now.
  std::chrono::nanoseconds Next(std::chrono::nanoseconds now, std::chrono::nanoseconds duration) {
    std::chrono::nanoseconds start = now;
    if (started_ && at_write_time_) start = std::max(now, previous_ + limit_);
    if (started_ && !at_write_time_ && end_ + limit_ >= now) start = end_;
    started_ = true;
    previous_ = start;
    end_ = start + duration;
    return start;
  }

 private:
  SampleClock(bool at_write_time, std::chrono::nanoseconds limit)
      : at_write_time_(at_write_time), limit_(limit) {}

  const bool at_write_time_;
  const std::chrono::nanoseconds limit_;  // max_lag when contiguous, min_step at write time
  bool started_ = false;
  std::chrono::nanoseconds previous_{0};  // where the latest sample starts
  std::chrono::nanoseconds end_{0};       // and ends
};

}  // namespace qv::rtc::webrtc::internal

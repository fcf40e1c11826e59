// When the video streamer's output thread encodes. The output runs at a fixed rate, as a ticker
// of one interval would, but its ticks fall where the frames arrive instead of at a phase of
// their own: a ticker unrelated to the desk's clock holds every frame for a part of an interval
// (up to all of it) before it is encoded.
//
// - A new frame is encoded as soon as it arrives, but no sooner than three quarters of an
//   interval after the previous encode, so a source faster than the rate cannot drive it.
// - When no new frame has come, the newest one is encoded again an interval after the previous
//   encode, and a quarter of an interval later than that after a new frame, so that a frame a
//   little late is not preceded by a needless repeat.
// A source at the output rate is thus encoded frame by frame on arrival, a still source is
// encoded again once per interval, and a slower one gets repeats in between.
//
// Thread-safety: none; the output thread owns it.
#pragma once

#include <chrono>

namespace qv::rtc::internal {

class OutputPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing has been encoded yet at start: a first frame goes out when it arrives.
  OutputPacer(std::chrono::nanoseconds interval, Clock::time_point start);

  // When the next turn is due: with a new frame waiting, the earliest time it may be encoded;
  // otherwise when the newest frame is encoded again.
  Clock::time_point Due(bool frameWaiting) const;

  // An output turn started at now; fresh says whether it took a new frame.
  void Turned(Clock::time_point now, bool fresh);

 private:
  const std::chrono::nanoseconds interval_;
  Clock::time_point last_;
  bool lastFresh_ = false;
};

}  // namespace qv::rtc::internal

// When the video streamer's output thread encodes. The output follows the frames as they arrive
// instead of a clock of its own: a ticker unrelated to the desk's clock holds every frame for a
// part of an interval before it is encoded, and encodes a still screen at the full rate.
//
// - A new frame is encoded as soon as it arrives, within the rate's ceiling: encodes are never
//   less than three quarters of an interval apart, and no more of them than the rate makes in a
//   second come within a second less an interval. A faster source thus gets the rate and one
//   frame a second more, and a source at the rate is not held after a frame up to an interval
//   late: a ceiling of exactly the rate would hold every frame after a late one by as much as it
//   was late, for good, as such a source never falls behind to make up for it.
// - Once the screen has been still for refineAfter, the newest frame is encoded once more, the
//   picture the encoder may refine (encoders::StillRefinement); refinements keep refineEvery
//   apart, a later one waiting for its turn.
// - Otherwise a still screen is encoded again only every keepAlive, so that the browser keeps
//   seeing a live stream at almost no cost.
// - A key frame asked for is encoded at once, within the ceiling, whatever else waits.
//
// Thread-safety: none; the output thread owns it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "rtc/still_pacing.h"

namespace qv::rtc::internal {

class OutputPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing has been encoded yet at start: a first frame goes out when it arrives.
  OutputPacer(std::chrono::nanoseconds interval, StillPacing still, Clock::time_point start);

  // When the next turn is due: with a new frame or a key-frame request waiting, the earliest
  // time the ceiling allows; otherwise when the newest frame is encoded again.
  Clock::time_point Due(bool frameWaiting, bool keyFrameWanted) const;

  // Whether a turn at now that finds no new frame encodes the still picture to be refined:
  // once per still period, refineAfter after its last new frame and refineEvery after the
  // previous refinement.
  bool RefinementDue(Clock::time_point now) const;

  // An output turn started at now and encoded a frame; fresh says whether it was a new one.
  void Turned(Clock::time_point now, bool fresh);
  // An output turn at now found no frame at all (none has arrived yet).
  void Waited(Clock::time_point now) { last_ = now; }

 private:
  // The earliest next encode under the ceiling.
  Clock::time_point allowed() const;
  // When the pending refinement is due.
  Clock::time_point refinementAt() const;

  const std::chrono::nanoseconds interval_;
  const size_t perSecond_;  // encodes a second at the rate
  const StillPacing still_;
  std::deque<Clock::time_point> encodes_;  // the latest perSecond_ encodes, oldest first
  Clock::time_point last_;                 // the latest turn
  Clock::time_point lastFresh_;            // the latest turn that took a new frame
  bool refinePending_ = false;             // a new frame came since the last refinement
  Clock::time_point lastRefinement_ = Clock::time_point::min();
};

}  // namespace qv::rtc::internal

// Frame pacing of the screen grabber loop. A desk that wakes its readers on each publication
// is read at once and costs no wake-ups while the screen is still; one that never wakes them is
// read at one frame per period, the frame's own work counted against the period, and the next
// frame looked for a little before it is due.
#pragma once

#include <algorithm>
#include <chrono>

#include "shmem/frame_shared.h"

namespace qv::capture::internal {

// 1000 / fps milliseconds in integer division, 0 above 1000 fps. Callers pass at least 1; a rate
// of 0 or below is taken as 1 rather than dividing by zero or pacing backwards.
constexpr std::chrono::milliseconds FramePeriod(int fps) {
  return std::chrono::milliseconds(1000 / std::max(fps, 1));
}

// What is left of the period after a frame that took elapsed; never negative.
constexpr std::chrono::nanoseconds PacingSleep(std::chrono::milliseconds period,
                                               std::chrono::nanoseconds elapsed) {
  return std::max(std::chrono::nanoseconds(period) - elapsed, std::chrono::nanoseconds::zero());
}

// How long the grabber sleeps after a frame before it looks for the next one: what is left of
// three quarters of the period. It then polls until the frame is there, so it reads each of the
// desk's frames within a poll of its writing. Sleeping the whole period instead lets every late
// wake-up of a loaded machine push the reads behind the desk's writes, and a period of whole
// milliseconds (33 for the desk's 33.3) wins that back only a third of a millisecond per frame.
constexpr std::chrono::nanoseconds SleepBeforeNextFrame(std::chrono::milliseconds period,
                                                        std::chrono::nanoseconds elapsed) {
  return std::max(std::chrono::nanoseconds(period) * 3 / 4 - elapsed,
                  std::chrono::nanoseconds::zero());
}

// How long the grabber sleeps on the ring before it looks again. It learns whether the desk
// wakes it from how the wait before each frame ended: a wake means the desk does, so the
// grabber only looks again after a long timeout, in case the desk stops waking it (a desk
// replaced by an older one). A frame found after a whole timeout means it does not, so it
// polls as for a desk that never wakes.
class FrameWaitPolicy {
 public:
  static constexpr std::chrono::milliseconds kIdlePoll{2};
  static constexpr std::chrono::milliseconds kWokenTimeout{250};

  explicit FrameWaitPolicy(std::chrono::milliseconds period) : period_(period) {}

  // A frame was there after a wait that ended so.
  void FrameAfter(shmem::FrameWait wait) {
    if (wait == shmem::FrameWait::kWoken) deskWakes_ = true;
    if (wait == shmem::FrameWait::kTimedOut) deskWakes_ = false;
  }

  // The next wait's timeout, after a turn that grabbed a frame or found none, elapsed in all.
  std::chrono::milliseconds Timeout(bool grabbed, std::chrono::nanoseconds elapsed) const {
    if (deskWakes_) return kWokenTimeout;
    if (!grabbed) return kIdlePoll;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        SleepBeforeNextFrame(period_, elapsed));
  }

  bool deskWakes() const { return deskWakes_; }

 private:
  const std::chrono::milliseconds period_;
  bool deskWakes_ = false;
};

}  // namespace qv::capture::internal

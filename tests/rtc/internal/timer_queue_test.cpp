#include "rtc/internal/timer_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "rtc/fakes.h"

namespace qv::rtc::internal {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

class TimerQueueTest : public ::testing::Test {
 protected:
  std::function<void()> Record(int id) {
    return [this, id] {
      {
        std::lock_guard lock(signal_.mu);
        ran_.push_back(id);
      }
      signal_.Notify();
    };
  }
  bool WaitRan(size_t n) {
    return signal_.WaitFor([&] { return ran_.size() >= n; });
  }

  fakes::Signal signal_;
  std::vector<int> ran_;  // guarded by signal_.mu
  TimerQueue timers_;
};

TEST_F(TimerQueueTest, RunsTasksInDeadlineOrderAndAgainAfterFallingIdle) {
  // The later task's head start covers the start of the worker thread, which took over 30 ms
  // under ThreadSanitizer on a busy machine.
  timers_.After(milliseconds(500), Record(2));
  timers_.After(milliseconds(0), Record(1));
  ASSERT_TRUE(WaitRan(2));
  timers_.After(milliseconds(0), Record(3));  // the worker may have ended: a new one runs it
  ASSERT_TRUE(WaitRan(3));
  timers_.Stop();
  EXPECT_EQ(ran_, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerQueueTest, StopCancelsPendingTasksAndRefusesNewOnes) {
  timers_.After(hours(1), Record(1));
  timers_.Stop();
  timers_.After(milliseconds(0), Record(2));
  timers_.Stop();
  EXPECT_TRUE(ran_.empty());
}

}  // namespace
}  // namespace qv::rtc::internal

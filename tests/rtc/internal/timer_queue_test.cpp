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
        std::lock_guard lock(signal.mu);
        ran.push_back(id);
      }
      signal.Notify();
    };
  }
  bool WaitRan(size_t n) {
    return signal.WaitFor([&] { return ran.size() >= n; });
  }

  fakes::Signal signal;
  std::vector<int> ran;  // guarded by signal.mu
  TimerQueue timers;
};

TEST_F(TimerQueueTest, RunsTasksInDeadlineOrderAndAgainAfterFallingIdle) {
  // The later task's head start covers the start of the worker thread, which took over 30 ms
  // under ThreadSanitizer on a busy machine.
  timers.After(milliseconds(500), Record(2));
  timers.After(milliseconds(0), Record(1));
  ASSERT_TRUE(WaitRan(2));
  timers.After(milliseconds(0), Record(3));  // the worker may have ended: a new one runs it
  ASSERT_TRUE(WaitRan(3));
  timers.Stop();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(TimerQueueTest, StopCancelsPendingTasksAndRefusesNewOnes) {
  timers.After(hours(1), Record(1));
  timers.Stop();
  timers.After(milliseconds(0), Record(2));
  timers.Stop();
  EXPECT_TRUE(ran.empty());
}

}  // namespace
}  // namespace qv::rtc::internal

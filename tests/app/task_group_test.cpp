#include "app/internal/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qv::app::internal {
namespace {

// An agent answers offer after offer, each with a task of its own: a finished task's thread must
// not stay in the group (with its stack) until the agent ends.
TEST(TaskGroupTest, StartJoinsTheTasksThatHaveFinished) {
  TaskGroup group;
  for (int i = 0; i < 3; ++i) group.Start([](std::stop_token) {});
  group.WaitUntilAllFinished();
  group.Start([](std::stop_token stop) {
    while (TaskGroup::SleepFor(stop, std::chrono::hours(1))) {
    }
  });
  EXPECT_EQ(group.size(), 1u);
}

TEST(TaskGroupTest, DestructionStopsAndJoinsTheRunningTasks) {
  std::atomic<int> stopped = 0;
  {
    TaskGroup group;
    for (int i = 0; i < 2; ++i) {
      group.Start([&](std::stop_token stop) {
        if (!TaskGroup::SleepFor(stop, std::chrono::hours(1))) ++stopped;
      });
    }
  }
  EXPECT_EQ(stopped.load(), 2);
}

}  // namespace
}  // namespace qv::app::internal

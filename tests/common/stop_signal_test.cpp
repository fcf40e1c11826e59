#include "common/stop_signal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(StopSignalTest, WaitsEndAtOnceOnceStopped) {
  StopSignal stop;
  EXPECT_FALSE(stop.stopped());
  EXPECT_FALSE(stop.WaitFor(0ms));
  stop.Stop();
  stop.Stop();  // harmless
  EXPECT_TRUE(stop.stopped());
  EXPECT_TRUE(stop.WaitFor(1h));
  EXPECT_TRUE(stop.WaitUntil(std::chrono::steady_clock::now() + 1h));
}

// A worker sleeping for an hour wakes when another thread stops it.
TEST(StopSignalTest, StopWakesASleepingWaiter) {
  StopSignal stop;
  bool woken_by_stop = false;
  std::thread worker([&] { woken_by_stop = stop.WaitFor(1h); });
  stop.Stop();
  worker.join();
  EXPECT_TRUE(woken_by_stop);
}

}  // namespace
}  // namespace qv

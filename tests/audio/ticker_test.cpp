#include "audio/internal/ticker.h"

#include <chrono>

#include <gtest/gtest.h>

namespace qv::audio::internal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

struct TickCase {
  Duration now;       // after the deadline that just passed (at 0)
  Duration expected;  // the next deadline
};

TEST(NextTickTest, KeepsTheGridAndDropsMissedTicks) {
  const Clock::time_point t0{};
  const Duration period = 20ms;
  for (const TickCase& c : {TickCase{1ms, 20ms},   // on time: the step's length does not drift
                            TickCase{19ms, 20ms},  // a slow step still meets its grid point
                            TickCase{20ms, 20ms},  // due right now: runs at once
                            TickCase{55ms, 60ms},  // two ticks missed: dropped, not queued
                            TickCase{60ms, 60ms}, TickCase{201ms, 220ms}}) {
    EXPECT_EQ(NextTick(t0, t0 + c.now, period) - t0, c.expected)
        << "now " << std::chrono::duration_cast<std::chrono::milliseconds>(c.now).count() << "ms";
  }
}

}  // namespace
}  // namespace qv::audio::internal

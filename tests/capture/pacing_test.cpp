/*
 * Pins down the arithmetic that spaces out frames: the period for a frame rate, and the two sleeps
 * worked out from that period and the time already spent.
 */
#include "capture/internal/pacing.h"

#include <gtest/gtest.h>

namespace qv::capture::internal {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(PacingTest, PeriodIsWholeMillisecondsOfOneFrame) {
  struct Case {
    int fps;
    int64_t period_ms;
  };
  // The division drops the fraction: 1000 / 30 gives 33, and 1001 fps gives a period of 0. Rates
  // of zero or less count as 1 fps.
  for (auto [fps, period_ms] : {Case{10, 100}, Case{30, 33}, Case{60, 16}, Case{1000, 1},
                                Case{1001, 0}, Case{1, 1000}, Case{0, 1000}, Case{-5, 1000}}) {
    EXPECT_EQ(FramePeriod(fps), milliseconds(period_ms)) << "fps " << fps;
  }
}

TEST(PacingTest, SleepsWhatIsLeftOfThePeriodAndNeverBelowZero) {
  EXPECT_EQ(PacingSleep(milliseconds(33), milliseconds(10)), milliseconds(23));
  EXPECT_EQ(PacingSleep(milliseconds(33), milliseconds(33)), milliseconds(0));
  EXPECT_EQ(PacingSleep(milliseconds(33), milliseconds(40)), milliseconds(0));
  EXPECT_EQ(PacingSleep(milliseconds(0), milliseconds(1)), milliseconds(0));
}

TEST(PacingTest, LooksForTheNextFrameAQuarterPeriodBeforeItIsDue) {
  // Three quarters of 33 ms is 24.75 ms. With 10 ms spent 14.75 remain, and with 30 spent the
  // result stops at 0.
  EXPECT_EQ(SleepBeforeNextFrame(milliseconds(33), milliseconds(0)), microseconds(24750));
  EXPECT_EQ(SleepBeforeNextFrame(milliseconds(33), milliseconds(10)), microseconds(14750));
  EXPECT_EQ(SleepBeforeNextFrame(milliseconds(33), milliseconds(30)), milliseconds(0));
  EXPECT_EQ(SleepBeforeNextFrame(milliseconds(0), milliseconds(0)), milliseconds(0));
}

}  // namespace
}  // namespace qv::capture::internal

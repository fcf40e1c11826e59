#include "rtc/webrtc/internal/sample_clock.h"

#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(SampleClockTest, SamplesFollowEachOtherByTheirDurations) {
  SampleClock clock(milliseconds(100));
  const nanoseconds frame(33'333'333);
  EXPECT_EQ(clock.Next(milliseconds(500), frame), milliseconds(500));
  // A writer that runs early or a little late does not move the timeline.
  EXPECT_EQ(clock.Next(milliseconds(510), frame), milliseconds(500) + frame);
  EXPECT_EQ(clock.Next(milliseconds(600), frame), milliseconds(500) + 2 * frame);
}

TEST(SampleClockTest, AStalledWriterRestartsAtTheClock) {
  SampleClock clock(milliseconds(100));
  const nanoseconds packet = milliseconds(20);
  clock.Next(milliseconds(0), packet);
  EXPECT_EQ(clock.Next(milliseconds(120), packet), milliseconds(20));   // 100 ms behind: kept
  EXPECT_EQ(clock.Next(milliseconds(300), packet), milliseconds(300));  // further: restarted
  EXPECT_EQ(clock.Next(milliseconds(305), packet), milliseconds(320));
}

TEST(SampleClockTest, NeverGoesBackwards) {
  SampleClock clock(milliseconds(100));
  clock.Next(milliseconds(1000), milliseconds(500));
  EXPECT_EQ(clock.Next(milliseconds(1001), milliseconds(20)), milliseconds(1500));
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

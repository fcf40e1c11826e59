#include "rtc/webrtc/internal/sample_clock.h"

#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const nanoseconds kFrame(33'333'333);

TEST(SampleClockTest, SamplesFollowEachOtherByTheirDurations) {
  SampleClock clock = SampleClock::Contiguous(milliseconds(100));
  EXPECT_EQ(clock.Next(milliseconds(500), kFrame), milliseconds(500));
  // A writer that runs early or a little late does not move the timeline.
  EXPECT_EQ(clock.Next(milliseconds(510), kFrame), milliseconds(500) + kFrame);
  EXPECT_EQ(clock.Next(milliseconds(600), kFrame), milliseconds(500) + 2 * kFrame);
}

TEST(SampleClockTest, AStalledWriterRestartsAtTheClock) {
  SampleClock clock = SampleClock::Contiguous(milliseconds(100));
  const nanoseconds packet = milliseconds(20);
  clock.Next(milliseconds(0), packet);
  EXPECT_EQ(clock.Next(milliseconds(120), packet), milliseconds(20));   // 100 ms behind: kept
  EXPECT_EQ(clock.Next(milliseconds(300), packet), milliseconds(300));  // further: restarted
  EXPECT_EQ(clock.Next(milliseconds(305), packet), milliseconds(320));
}

TEST(SampleClockTest, NeverGoesBackwards) {
  SampleClock clock = SampleClock::Contiguous(milliseconds(100));
  clock.Next(milliseconds(1000), milliseconds(500));
  EXPECT_EQ(clock.Next(milliseconds(1001), milliseconds(20)), milliseconds(1500));
}

// Frames at the desk's rate, then a repeat of the newest frame while the next one is late, a
// gap (a stream re-initialised after a resize) and two frames read at once: every frame keeps
// the time it was written, so the frames after them are not shifted by whole frames.
TEST(SampleClockTest, VideoFramesKeepTheirWriteTimesThroughRepeatsGapsAndSkips) {
  SampleClock clock = SampleClock::AtWriteTime(microseconds(12));
  const milliseconds writes[] = {milliseconds(1000), milliseconds(1033), milliseconds(1075),
                                 milliseconds(1100), milliseconds(1300), milliseconds(1400),
                                 milliseconds(1433)};
  for (milliseconds at : writes) EXPECT_EQ(clock.Next(at, kFrame), at);
}

TEST(SampleClockTest, VideoFramesNeverShareATime) {
  SampleClock clock = SampleClock::AtWriteTime(microseconds(12));
  EXPECT_EQ(clock.Next(milliseconds(1000), kFrame), milliseconds(1000));
  EXPECT_EQ(clock.Next(milliseconds(1000), kFrame), milliseconds(1000) + microseconds(12));
  EXPECT_EQ(clock.Next(milliseconds(999), kFrame), milliseconds(1000) + microseconds(24));
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

// Payloads as samples on the video track: one frame period each, the failures it reports, and
// the samples its log names.
#include "rtc/internal/track_sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "rtc/fakes.h"

namespace qv::rtc::internal {
namespace {

using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TrackSenderTest, WritesOneFramePeriodASampleAndLogsTheFirstTenAndEveryHundredth) {
  testing::LogCapture log;
  auto writer = std::make_shared<fakes::RecordingWriter>();
  TrackSender sender(writer, 25);
  const encoders::Payload payload(5, 0);
  for (int64_t frame : {1, 10, 11, 99, 100, 101, 200}) ASSERT_TRUE(sender.Send(payload, frame));
  EXPECT_THAT(writer->Durations(), Each(std::chrono::nanoseconds(40'000'000)));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("✓ Sending video sample #1: size=5 bytes, duration=40ms, "
                              "timestamp=0"));
  for (const char* logged : {"#10:", "#100:", "#200:"}) EXPECT_THAT(text, HasSubstr(logged));
  for (const char* quiet : {"#11:", "#99:", "#101:"}) EXPECT_THAT(text, Not(HasSubstr(quiet)));
}

TEST(TrackSenderTest, ReportsAMissingOrRefusingTrack) {
  testing::LogCapture log;
  const encoders::Payload payload(5, 0);
  Status missing = TrackSender(nullptr, 30).Send(payload, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "video track not available");

  auto writer = std::make_shared<fakes::RecordingWriter>();
  writer->fail = true;
  Status refused = TrackSender(writer, 30).Send(payload, 7);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "track refused the sample");
  EXPECT_TRUE(log.Contains("✗ WriteSample error at frame 7: track refused the sample"));
}

}  // namespace
}  // namespace qv::rtc::internal

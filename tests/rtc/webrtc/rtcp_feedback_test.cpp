#include "rtc/webrtc/internal/rtcp_feedback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

using ::testing::ElementsAre;

TEST(RtcpFeedbackTest, TellsPictureLossFromFullIntraRequest) {
  struct Case {
    unsigned type;
    unsigned format;
    std::optional<RtcpFeedbackKind> kind;
  };
  const Case cases[] = {
      {206, 1, RtcpFeedbackKind::kPictureLoss},
      {206, 4, RtcpFeedbackKind::kFullIntraRequest},
      {206, 15, std::nullopt},  // REMB
      {205, 1, std::nullopt},   // generic NACK
      {205, 15, std::nullopt},  // transport-wide feedback
      {201, 1, std::nullopt},   // a receiver report
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyFrameRequest(c.type, c.format), c.kind) << c.type << "/" << c.format;
  }
}

TEST(RtcpFeedbackTest, ReadsTheStreamsAFullIntraRequestNames) {
  const std::vector<uint8_t> fci = {
      0x11, 0x22, 0x33, 0x44, 7, 0, 0, 0,    0x08,
      0xe2, 0x1c, 0xb6, 8,    0, 0, 0, 0xff, 0xff};  // a truncated third entry is ignored
  EXPECT_THAT(FullIntraRequestTargets(fci), ElementsAre(0x11223344u, 0x08e21cb6u));
  EXPECT_THAT(FullIntraRequestTargets({}), ElementsAre());
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

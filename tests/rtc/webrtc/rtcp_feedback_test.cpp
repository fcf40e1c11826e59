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

// A receiver report on two streams and a sender report on one, in one compound packet, as
// Chromium sends them; then the same cut short.
TEST(RtcpFeedbackTest, ReadsTheReportBlocksOfSenderAndReceiverReports) {
  const std::vector<uint8_t> compound = {
      // RR, 2 blocks, length 13 words: reporter 1; block on 0xAABBCCDD, 64/256 lost; block on
      // 0x01020304, none lost.
      0x82, 201, 0, 13, 0, 0, 0, 1,                                                         //
      0xAA, 0xBB, 0xCC, 0xDD, 64, 0, 0, 9, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
      0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,   //
      // PLI in between (no blocks), length 2 words.
      0x81, 206, 0, 2, 0, 0, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD,  //
      // SR, 1 block, length 12 words: sender info, then a block on 7 with 255/256 lost.
      0x81, 200, 0, 12, 0, 0, 0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
      19, 20,  //
      0, 0, 0, 7, 255, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_THAT(ReportBlocks(compound),
              ElementsAre(ReportBlock{0xAABBCCDD, 0.25}, ReportBlock{0x01020304, 0},
                          ReportBlock{7, 255 / 256.0}));
  const std::span<const uint8_t> whole(compound);
  EXPECT_THAT(ReportBlocks(whole.first(compound.size() - 1)),
              ElementsAre(ReportBlock{0xAABBCCDD, 0.25}, ReportBlock{0x01020304, 0}));
  EXPECT_THAT(ReportBlocks(whole.first(20)), ElementsAre());
  // A count larger than the packet holds reads only the blocks that are there.
  std::vector<uint8_t> overcounted(compound.begin(), compound.begin() + 56);
  overcounted[0] = 0x9f;
  EXPECT_THAT(ReportBlocks(overcounted),
              ElementsAre(ReportBlock{0xAABBCCDD, 0.25}, ReportBlock{0x01020304, 0}));
}

TEST(RtcpFeedbackTest, ReadsTheSenderReportTimesOfABlock) {
  const std::vector<uint8_t> receiverReport = {
      0x81, 201,  0,    7,    0, 0, 0,    1,                          // RR, 1 block, reporter 1
      0,    0,    0,    9,    0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0,  // on 9: nothing lost
      0x12, 0x34, 0x56, 0x78, 0, 0, 0x80, 0};                         // LSR, DLSR half a second
  EXPECT_THAT(ReportBlocks(receiverReport), ElementsAre(ReportBlock{9, 0, 0x12345678, 0x8000}));
}

TEST(RtcpFeedbackTest, RoundTripFromTheReportTimes) {
  using std::chrono::milliseconds;
  constexpr uint32_t kSecond = 1 << 16;
  struct Case {
    const char* what;
    uint32_t arrival, lastSenderReport, delay;
    std::optional<std::chrono::nanoseconds> roundTrip;
  };
  const Case cases[] = {
      {"held 1.25 s of 1.5 s", 0x10000 + 3 * kSecond / 2, 0x10000, kSecond + kSecond / 4,
       milliseconds(250)},
      {"across the clock's wrap", kSecond / 4, 0xffffffff - kSecond / 4 + 1, kSecond / 4,
       milliseconds(250)},
      {"no sender report yet", 5 * kSecond, 0, 0, std::nullopt},
      {"a delay beyond the time held", 2 * kSecond, kSecond, 2 * kSecond, std::nullopt},
      {"beyond a minute", 100 * kSecond, kSecond, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundTrip(c.arrival, {.lastSenderReport = c.lastSenderReport,
                                    .delaySinceLastSenderReport = c.delay}),
              c.roundTrip)
        << c.what;
  }
}

// The middle bits of NTP: seconds since 1900 modulo 2^16, then the fraction in 1/65536 s.
TEST(RtcpFeedbackTest, NtpShortTimeOfTheSystemClock) {
  using std::chrono::milliseconds;
  const std::chrono::system_clock::time_point epoch{};  // 1970: 2208988800 s after 1900
  EXPECT_EQ(NtpShortTime(epoch), (2208988800u & 0xffff) << 16);
  EXPECT_EQ(NtpShortTime(epoch + milliseconds(1500)), ((2208988801u & 0xffff) << 16) + 0x8000);
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

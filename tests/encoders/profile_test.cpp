/*
 * Pins down the encoder settings behind each named profile and the way validation corrects values
 * that are out of range. One table holds the expected profiles and serves three tests: direct
 * lookup, the fallback for unknown names, and the check that validation leaves the built-in values
 * as they are. The validation tests then change a single field at a time, so that a wrong result
 * points to that field.
 */
#include "encoders/profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qv::encoders {
namespace {

// The rows of kRows are filled in by position, so the order of these members must match them.
// Exchanging two neighbours of the same type would still compile and compare the wrong settings.
struct ProfileRow {
  std::string name;
  int64_t codec, fallback, kf_interval, kf_mode, fps, bitrate, min_bitrate, max_bitrate, quality,
      cpu;
  double threshold;
  bool frame_skip;
  int64_t max_no_kf, compression, threads;
};

// The general row must stay first, because the test for unknown names takes kRows[0] as the
// fallback.
const std::vector<ProfileRow> kRows = {
    {"general", 2, 4, 150, 0, 15, 1500000, 500000, 3000000, 8, 4, 0.005, false, 150, 85, 2},
    {"office", 5, 4, 600, 2, 5, 1000000, 500000, 2000000, 8, 2, 0.01, true, 300, 70, 1},
    {"gaming", 2, 4, 60, 0, 30, 3000000, 1500000, 5000000, 7, 6, 0.5, false, 60, 75, 2},
    {"video", 1, 2, 90, 1, 30, 3000000, 1500000, 5000000, 9, 2, 0.2, false, 90, 85, 2},
    {"custom", 4, 2, 150, 0, 30, 1500000, 500000, 3000000, 8, 4, 0.03, true, 150, 88, 2},
};

// Uses EXPECT throughout, so one run reports every field that differs and not just the first. The
// caller's SCOPED_TRACE tells which profile it was.
void ExpectRow(const EncoderConfig& c, const ProfileRow& r) {
  EXPECT_EQ(c.Profile, r.name);
  EXPECT_EQ(c.Codec, r.codec);
  EXPECT_EQ(c.FallbackCodec, r.fallback);
  EXPECT_EQ(c.KeyFrameInterval, r.kf_interval);
  EXPECT_EQ(c.KeyFrameMode, r.kf_mode);
  EXPECT_EQ(c.FPS, r.fps);
  EXPECT_EQ(c.Bitrate, r.bitrate);
  EXPECT_EQ(c.MinBitrate, r.min_bitrate);
  EXPECT_EQ(c.MaxBitrate, r.max_bitrate);
  EXPECT_EQ(c.Quality, r.quality);
  EXPECT_EQ(c.CPUUsage, r.cpu);
  EXPECT_DOUBLE_EQ(c.ChangeThreshold, r.threshold);
  EXPECT_EQ(c.EnableFrameSkip, r.frame_skip);
  EXPECT_EQ(c.MaxFramesNoKF, r.max_no_kf);
  EXPECT_EQ(c.CompressionLevel, r.compression);
  EXPECT_EQ(c.ThreadCount, r.threads);
}

TEST(ProfileTest, EveryRowHasItsTabledValues) {
  for (const ProfileRow& row : kRows) {
    SCOPED_TRACE(row.name);
    ExpectRow(GetProfileConfig(row.name), row);
  }
}

TEST(ProfileTest, UnknownNamesGiveTheGeneralRow) {
  // Names must match exactly: another case or a space before or after is enough to miss the
  // profile. "VIDEO" and "video " therefore give the general settings, not those of video.
  for (const char* name : {"", "General", "VIDEO", "video ", " office", "nonsense"}) {
    SCOPED_TRACE(name);
    ExpectRow(GetProfileConfig(name), kRows[0]);
  }
}

TEST(ProfileTest, ValidatingAnyRowChangesNothing) {
  for (const ProfileRow& row : kRows) {
    SCOPED_TRACE(row.name);
    EncoderConfig c = GetProfileConfig(row.name);
    // Validate changes the configuration in place, so c is compared with the table again
    // afterwards. A new profile with a value outside the limits, such as a Quality of 11, would
    // fail here.
    ASSERT_TRUE(c.Validate());
    ExpectRow(c, row);
  }
}

// The pointer to member lets one loop set and read back whichever field a case names; it works
// only for fields of type int64_t.
struct IntCase {
  const char* name;
  int64_t EncoderConfig::*field;
  int64_t given;
  int64_t expected;
};

// Two kinds of correction appear here. FPS, Bitrate and KeyFrameInterval fall back to a fixed
// default, so FPS 121 becomes 30 and not 120. Quality, CPUUsage, CompressionLevel and ThreadCount
// move to the nearest limit, so Quality 11 becomes 10.
TEST(ValidateTest, ClampsIntegerFields) {
  const IntCase cases[] = {
      {"FPS 0", &EncoderConfig::FPS, 0, 30},
      {"FPS 121", &EncoderConfig::FPS, 121, 30},
      {"FPS 120 kept", &EncoderConfig::FPS, 120, 120},
      {"FPS 1 kept", &EncoderConfig::FPS, 1, 1},
      {"FPS negative", &EncoderConfig::FPS, -5, 30},
      {"Bitrate 0", &EncoderConfig::Bitrate, 0, 2000000},
      {"Bitrate 1 kept", &EncoderConfig::Bitrate, 1, 1},
      {"KeyFrameInterval 0", &EncoderConfig::KeyFrameInterval, 0, 150},
      {"Quality 0", &EncoderConfig::Quality, 0, 1},
      {"Quality 11", &EncoderConfig::Quality, 11, 10},
      {"CPUUsage 0", &EncoderConfig::CPUUsage, 0, 1},
      {"CPUUsage 9", &EncoderConfig::CPUUsage, 9, 8},
      {"CompressionLevel 0", &EncoderConfig::CompressionLevel, 0, 1},
      {"CompressionLevel 150", &EncoderConfig::CompressionLevel, 150, 100},
      {"ThreadCount 0", &EncoderConfig::ThreadCount, 0, 1},
      {"ThreadCount 9", &EncoderConfig::ThreadCount, 9, 8},
      // Not checked at all.
      {"MinBitrate", &EncoderConfig::MinBitrate, -1, -1},
      {"MaxBitrate", &EncoderConfig::MaxBitrate, -1, -1},
      {"MaxFramesNoKF", &EncoderConfig::MaxFramesNoKF, -1, -1},
      {"KeyFrameMode", &EncoderConfig::KeyFrameMode, 42, 42},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh valid row, so no earlier change carries over. The defaults are
    // not taken from this row: a Bitrate of 0 becomes 2000000, though video has 3000000.
    EncoderConfig config = GetProfileConfig("video");
    config.*c.field = c.given;
    ASSERT_TRUE(config.Validate());
    EXPECT_EQ(config.*c.field, c.expected);
  }
  // Nor are the codecs: an unknown one fails when the encoder is made.
  EncoderConfig config = GetProfileConfig("video");
  config.Codec = Codec{99};
  config.FallbackCodec = Codec{-3};
  ASSERT_TRUE(config.Validate());
  EXPECT_EQ(config.Codec, Codec{99});
  EXPECT_EQ(config.FallbackCodec, Codec{-3});
}

TEST(ValidateTest, ClampsChangeThresholdIntoTheUnitRange) {
  // NaN needs its own case because every ordered comparison with it is false, so a clamp made only
  // of "below 0" and "above 1" tests would let it through.
  const struct {
    double given, expected;
  } cases[] = {{-0.1, 0}, {1.5, 1},     {0, 0},
               {1, 1},    {0.25, 0.25}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EncoderConfig config;
    config.ChangeThreshold = c.given;
    ASSERT_TRUE(config.Validate());
    EXPECT_DOUBLE_EQ(config.ChangeThreshold, c.expected);
  }
}

TEST(ValidateTest, LeavesProfileAndFrameSkipAlone) {
  EncoderConfig config;
  // No profile has this name, yet validation neither rejects it nor replaces it with general; the
  // fallback belongs to the lookup alone.
  config.Profile = "whatever";
  config.EnableFrameSkip = true;
  ASSERT_TRUE(config.Validate());
  EXPECT_EQ(config.Profile, "whatever");
  EXPECT_TRUE(config.EnableFrameSkip);
}

}  // namespace
}  // namespace qv::encoders

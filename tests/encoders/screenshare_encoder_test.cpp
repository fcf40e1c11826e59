#include "encoders/screenshare_encoder.h"

#include <gtest/gtest.h>

#include <optional>

#include "jpeg_test_util.h"

namespace qv::encoders {
namespace {

using testutil::DecodeJpeg;
using testutil::RawOf;
using testutil::SmoothImage;

// Adds delta to the three colour bytes of the sampled pixels (every 4th row and column, in
// row order) numbered from to from + count - 1.
void ChangeSamples(RgbaImage& image, int64_t from, int64_t count, int delta = 7) {
  int64_t n = 0;
  for (int64_t row = 0; row < image.height; row += 4) {
    for (int64_t col = 0; col < image.width; col += 4, ++n) {
      if (n < from || n >= from + count) continue;
      uint8_t* p = image.pix.data() + row * image.stride + col * 4;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] + delta);
    }
  }
}

class ScreenShareEncoderTest : public ::testing::Test {
 protected:
  void Make(Point size, EncoderConfig* config = nullptr) {
    auto made = newScreenShareEncoder(size, 30, config);
    ASSERT_TRUE(made.has_value());
    encoder_ = std::move(*made);
  }

  // Whether the encoder sent the frame; a sent payload must be a JPEG of the frame's size.
  bool Sent(const RgbaImage& frame, bool raw = false) {
    Result<Payload> payload = raw ? encoder_->EncodeRaw(RawOf(frame)) : encoder_->Encode(frame);
    EXPECT_TRUE(payload.has_value());
    if (!payload || payload->empty()) return false;
    std::optional<RgbaImage> decoded = DecodeJpeg(*payload);
    EXPECT_TRUE(decoded.has_value() && decoded->width == frame.width &&
                decoded->height == frame.height);
    encoder_->ReturnBuffer(std::move(*payload));
    return true;
  }

  std::unique_ptr<Encoder> encoder_;
};

TEST(ChangeRateTest, CountsSamplesWhoseColourBytesDifferByMoreThanTwenty) {
  struct Case {
    int db, dg, dr, da;
    double rate;
  } cases[] = {
      {7, 7, 7, 0, 1.0},  {6, 7, 7, 0, 0.0},  {-7, -7, -7, 0, 1.0},
      {21, 0, 0, 0, 1.0}, {0, 0, 20, 0, 0.0}, {0, 0, 0, 100, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.db << " " << c.dg << " " << c.dr << " " << c.da);
    RgbaImage old_image(4, 4), new_image(4, 4);  // one sample, at (0, 0)
    std::fill(old_image.pix.begin(), old_image.pix.end(), 100);
    new_image.pix = old_image.pix;
    const int deltas[4] = {c.db, c.dg, c.dr, c.da};
    for (int i = 0; i < 4; ++i) new_image.pix[i] = static_cast<uint8_t>(100 + deltas[i]);
    EXPECT_EQ(ChangeRate(ViewOf(old_image), ViewOf(new_image)), c.rate);
  }
}

TEST(ChangeRateTest, LooksOnlyAtEveryFourthRowAndColumn) {
  RgbaImage old_image = SmoothImage(8, 8, 0);
  RgbaImage new_image = old_image;
  testutil::FillRect(new_image, 1, 0, 3, 8, 0, 0, 0);  // columns 1..3
  testutil::FillRect(new_image, 0, 5, 8, 1, 0, 0, 0);  // row 5
  EXPECT_EQ(ChangeRate(ViewOf(old_image), ViewOf(new_image)), 0.0);
  testutil::FillRect(new_image, 4, 4, 1, 1, 255, 255, 255);
  EXPECT_EQ(ChangeRate(ViewOf(old_image), ViewOf(new_image)), 0.25);
}

TEST(ChangeRateTest, IsOneForAnotherSizeAndZeroWithoutSamples) {
  const RgbaImage a(8, 8), b(8, 4), empty(0, 0);
  EXPECT_EQ(ChangeRate(ViewOf(a), ViewOf(b)), 1.0);
  EXPECT_EQ(ChangeRate(ViewOf(empty), ViewOf(empty)), 0.0);
}

TEST_F(ScreenShareEncoderTest, SendsWhenChangeRateReachesTheThreshold) {
  struct Case {
    int64_t changed;
    bool sent;
  } cases[] = {{1295, false}, {1296, true}};  // of 129,600 samples, threshold 0.01
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    Make({1920, 1080});
    RgbaImage frame = SmoothImage(1920, 1080, 1);
    EXPECT_TRUE(Sent(frame));
    ChangeSamples(frame, 0, c.changed);
    EXPECT_EQ(Sent(frame), c.sent);
  }
}

TEST_F(ScreenShareEncoderTest, SmallChangesAddUpAgainstTheLastPictureSent) {
  Make({400, 400});  // 10,000 samples: 100 changed ones reach 0.01
  RgbaImage frame = SmoothImage(400, 400, 2);
  EXPECT_TRUE(Sent(frame));
  ChangeSamples(frame, 0, 60);
  EXPECT_FALSE(Sent(frame));
  ChangeSamples(frame, 60, 40);  // 40 from the previous frame, 100 from the last one sent
  EXPECT_TRUE(Sent(frame));
  EXPECT_FALSE(Sent(frame));
}

TEST_F(ScreenShareEncoderTest, SkipsAtMostMaxFramesNoKFInARow) {
  Make({64, 64});  // defaults: 300
  const RgbaImage frame = SmoothImage(64, 64, 3);
  std::vector<int> sent;
  for (int call = 1; call <= 603; ++call) {
    if (Sent(frame, call % 2 == 0)) sent.push_back(call);
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 302, 603}));
}

TEST_F(ScreenShareEncoderTest, ConfigSetsThresholdRunAndSkipping) {
  struct Case {
    double threshold;
    int64_t max_frames;
    bool skip;
    std::vector<int> sent;  // of 8 calls; call 5 changes every sample
  } cases[] = {
      {0, 0, true, {1, 5}},          // fallbacks 0.01 and 300
      {0.5, 2, true, {1, 4, 5, 8}},  // runs of 2 skipped frames; call 5 reaches 0.5
      {1.0, 3, true, {1, 5}},        // a rate of 1.0 is not below 1.0
      {0.01, 300, false, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.max_frames << " " << c.skip);
    EncoderConfig config;
    config.ChangeThreshold = c.threshold;
    config.MaxFramesNoKF = c.max_frames;
    config.EnableFrameSkip = c.skip;
    Make({32, 32}, &config);
    RgbaImage frame = SmoothImage(32, 32, 4);
    std::vector<int> sent;
    for (int call = 1; call <= 8; ++call) {
      if (call == 5) ChangeSamples(frame, 0, 64, 30);
      if (Sent(frame)) sent.push_back(call);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST_F(ScreenShareEncoderTest, AnotherSizeAndForceKeyFrameAreAlwaysSent) {
  Make({64, 64});
  const RgbaImage frame = SmoothImage(64, 64, 5);
  EXPECT_TRUE(Sent(frame));
  EXPECT_FALSE(Sent(frame));
  encoder_->ForceKeyFrame();
  EXPECT_TRUE(Sent(frame));
  EXPECT_FALSE(Sent(frame));
  EXPECT_TRUE(Sent(SmoothImage(64, 32, 5)));
  EXPECT_TRUE(Sent(frame));
}

TEST_F(ScreenShareEncoderTest, JpegReadsBlueFirstBytesAsRedFirst) {
  Make({32, 32});
  RgbaImage frame(32, 32);
  testutil::FillRect(frame, 0, 0, 32, 32, 255, 0, 0);  // blue in the desk's order
  Result<Payload> payload = encoder_->EncodeRaw(RawOf(frame));
  ASSERT_TRUE(payload.has_value());
  std::optional<RgbaImage> decoded = DecodeJpeg(*payload);
  ASSERT_TRUE(decoded.has_value());
  RgbaImage red(32, 32);
  testutil::FillRect(red, 0, 0, 32, 32, 0, 0, 255);
  EXPECT_LE(testutil::MeanColorDiff(*decoded, red), 2.0);
  EXPECT_EQ(testutil::LumaQuantTable(*payload), testutil::QuantTableForQuality(90));
}

TEST_F(ScreenShareEncoderTest, EncodeRawLeavesTheRingDataAsItWas) {
  Make({128, 64});
  RgbaImage frame = SmoothImage(128, 64, 6);
  const std::vector<uint8_t> before = frame.pix;
  EXPECT_TRUE(Sent(frame, true));
  ChangeSamples(frame, 0, 512, 40);
  const std::vector<uint8_t> changed = frame.pix;
  EXPECT_TRUE(Sent(frame, true));
  EXPECT_EQ(frame.pix, changed);
  EXPECT_NE(before, changed);
}

}  // namespace
}  // namespace qv::encoders

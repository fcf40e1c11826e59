/*
 * Drives the delta encoder through sequences of frames and checks its payloads in two ways: by
 * their parsed fields, and by the picture a decoder holds after painting them. Make creates the
 * encoder; Send encodes a frame, paints the payload into the fixture's decoder and returns the
 * parsed fields, so the order of Send calls matters. When the encoder has nothing to send, its
 * payload is empty and Send returns a default DeltaPayload with tag 0. Payloads from direct
 * encoder calls reach the decoder only where a test applies them itself.
 */
#include "encoders/delta_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "delta_test_fixture.h"
#include "encoders/delta_format.h"

namespace qv::encoders {
namespace {

using testutil::DeltaPayload;
using testutil::FillRect;
using testutil::LumaQuantTable;
using testutil::MeanColorDiff;
using testutil::QuantTableForQuality;
using testutil::RawOf;
using testutil::RectRecord;
using testutil::SmoothImage;

TEST_F(DeltaEncoderTest, FirstCallIsKeyFrameWithHeaderAndWholePicture) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "EncodeRaw" : "Encode");
    // A new encoder for each pass starts again at index 1. The decoder is carried over, but the
    // key frame replaces its picture.
    Make({320, 200});
    const RgbaImage frame = SmoothImage(320, 200, 1);
    Result<Payload> payload = raw ? encoder_->EncodeRaw(RawOf(frame)) : encoder_->Encode(frame);
    ASSERT_TRUE(payload.has_value());
    // The tag, index 1, width 0x0140 = 320 and height 200, with each number in four bytes, lowest
    // first: 1 + 3 * 4 = 13 bytes.
    const std::vector<uint8_t> header = {0xDF, 1, 0, 0, 0, 0x40, 0x01, 0, 0, 200, 0, 0, 0};
    ASSERT_GT(payload->size(), header.size());
    EXPECT_EQ(std::vector<uint8_t>(payload->begin(), payload->begin() + 13), header);
    ASSERT_TRUE(decoder_.Apply(*payload));
    EXPECT_LE(MeanColorDiff(decoder_.picture(), frame), kJpegTolerance);
    EXPECT_EQ(LumaQuantTable(decoder_.last().jpeg), QuantTableForQuality(85));
  }
}

TEST_F(DeltaEncoderTest, KeyFrameQualityComesFromConfigWhenSet) {
  struct Case {
    int64_t level;
    int quality;
  } cases[] = {{0, 85}, {-3, 85}, {70, 70}};
  // Levels of zero and below give the default quality of 85; the positive level 70 is used as it
  // stands.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EncoderConfig config;
    config.CompressionLevel = c.level;
    Make({64, 64}, &config);
    EXPECT_EQ(LumaQuantTable(Send(SmoothImage(64, 64, 0)).jpeg), QuantTableForQuality(c.quality));
  }
}

TEST_F(DeltaEncoderTest, UnchangedFrameYieldsNothingButCountsItsIndex) {
  Make({128, 64});
  RgbaImage frame = SmoothImage(128, 64, 2);
  EXPECT_EQ(Send(frame).index, 1u);
  Result<Payload> same = encoder_->Encode(frame);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->empty());
  FillRect(frame, 8, 8, 4, 4, 1, 2, 3);
  const DeltaPayload delta = Send(frame);
  EXPECT_EQ(delta.tag, kDeltaFrameTag);
  // The unchanged second call sent nothing but still used up index 2.
  EXPECT_EQ(delta.index, 3u);
}

TEST_F(DeltaEncoderTest, KeyFramesFollowTheIntervalAndForceKeyFrame) {
  EncoderConfig config;
  config.KeyFrameInterval = 3;
  Make({64, 64}, &config);
  const RgbaImage frame = SmoothImage(64, 64, 8);
  std::vector<uint32_t> keys;
  for (int call = 1; call <= 12; ++call) {
    if (call == 7) encoder_->ForceKeyFrame();
    const DeltaPayload payload = Send(frame);
    if (payload.tag == kDeltaKeyFrameTag) keys.push_back(payload.index);
    // The picture never changes, so calls between key frames send nothing and come back with tag
    // 0.
    EXPECT_NE(payload.tag, kDeltaFrameTag);
  }
  // An interval of 3 leaves three calls between key frames, hence 1 and 5. The one forced at call
  // 7 restarts the count, so the next comes at 11 and not at 9.
  EXPECT_EQ(keys, (std::vector<uint32_t>{1, 5, 7, 11}));
}

TEST_F(DeltaEncoderTest, DecoderFollowsAMixOfBandsAndDeskRectangles) {
  Make({320, 240});
  RgbaImage frame = SmoothImage(320, 240, 9);
  Send(frame, true);
  struct Step {
    uint16_t x, y, w, h;
    bool desk;  // reported by the desk, else found by comparing rows
  } steps[] = {{0, 0, 16, 16, true},    {100, 50, 64, 64, true}, {10, 200, 300, 8, false},
               {300, 0, 20, 240, true}, {5, 5, 3, 3, false},     {0, 0, 320, 240, true},
               {64, 64, 32, 32, true},  {0, 120, 320, 1, false}};
  int seed = 10;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.x << "," << s.y << " " << s.w << "x" << s.h);
    // A different seed for each step gives the region new content, even where it overlaps an
    // earlier one.
    const RgbaImage patch = SmoothImage(320, 240, seed++);
    for (int64_t row = s.y; row < s.y + s.h; ++row) {
      std::memcpy(frame.pix.data() + row * frame.stride + s.x * 4,
                  patch.pix.data() + row * patch.stride + s.x * 4, s.w * 4u);
    }
    std::vector<shmem::DirtyRectInfo> rects;
    if (s.desk) rects.push_back({s.x, s.y, s.w, s.h});
    const DeltaPayload delta = Send(frame, true, rects);
    ASSERT_EQ(delta.tag, kDeltaFrameTag);
    // The changed region is measured by itself because an error in a 3 x 3 patch would vanish in
    // the mean over 320 x 240 pixels.
    EXPECT_LE(MeanColorDiff(decoder_.picture(), frame, s.x, s.y, s.w, s.h), kJpegTolerance);
    // Painting one region must not spoil what earlier steps left elsewhere.
    EXPECT_LE(MeanColorDiff(decoder_.picture(), frame), kJpegTolerance);
    for (const RectRecord& r : delta.rects) {
      if (r.encoding == kRectRaw) {
        EXPECT_TRUE(testutil::SameRect(decoder_.picture(), frame, r.x, r.y, r.w, r.h));
      }
    }
  }
}

TEST_F(DeltaEncoderTest, EncodeRawLeavesTheRingDataAsItWas) {
  Make({256, 128});
  RgbaImage frame = SmoothImage(256, 128, 11);
  const std::vector<uint8_t> before_key = frame.pix;
  Send(frame, true);
  EXPECT_EQ(frame.pix, before_key);
  FillRect(frame, 0, 0, 100, 100, 10, 20, 30);
  const std::vector<uint8_t> before_delta = frame.pix;
  // 100 x 100 pixels are 40,000 bytes, too large for a raw rectangle, so this call takes the JPEG
  // path after the key frame has been checked.
  EXPECT_EQ(Send(frame, true, {{0, 0, 100, 100}}).rects.at(0).encoding, kRectJpeg);
  EXPECT_EQ(frame.pix, before_delta);
}

TEST_F(DeltaEncoderTest, VideoSizeIsTheCreationSize) {
  Make({1280, 720});
  EXPECT_EQ(encoder_->VideoSize().value(), (Point{1280, 720}));
}

}  // namespace
}  // namespace qv::encoders

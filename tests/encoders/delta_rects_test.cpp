// How changed regions reach the delta payload: bands found by row comparison, the desk's
// rectangles (scaled, clipped, left out when empty) and the encoding each rectangle gets.
#include "encoders/delta_rects.h"

#include <gtest/gtest.h>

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

TEST_F(DeltaEncoderTest, OneChangedRowOfWideFrameIsOneFullWidthJpegBand) {
  Make({1920, 1080});
  RgbaImage frame = SmoothImage(1920, 1080, 0);
  Send(frame);
  // A single changed pixel marks its whole row, because bands found by comparing rows span the
  // full width. At 1920 * 4 = 7680 bytes the band is too large to be sent raw.
  FillRect(frame, 700, 321, 1, 1, 0, 0, 0);
  const DeltaPayload delta = Send(frame);
  // Has to be an ASSERT, since the lines below index rects[0].
  ASSERT_EQ(RectsOf(delta), (std::vector<Rect>{{0, 321, 1920, 1}}));
  EXPECT_EQ(delta.rects[0].encoding, kRectJpeg);
  EXPECT_EQ(LumaQuantTable(delta.rects[0].data), QuantTableForQuality(50));
  EXPECT_LE(MeanColorDiff(decoder_.picture(), frame, 0, 321, 1920, 1), kJpegTolerance);
}

TEST_F(DeltaEncoderTest, RectangleEncodingAndQualityFollowItsByteSize) {
  struct Case {
    uint16_t w, h;
    uint8_t encoding;
    int quality;  // JPEG only
  } cases[] = {
      {16, 16, kRectRaw, 0},      // 1024 bytes
      {32, 32, kRectRaw, 0},      // 4096 bytes: the largest raw rectangle
      {41, 25, kRectJpeg, 50},    // 1025 pixels
      {250, 100, kRectJpeg, 50},  // 100,000 bytes
      {200, 200, kRectJpeg, 40},  // 160,000 bytes
  };
  // Sizes count four bytes a pixel. 41 x 25 makes 4100 bytes, just past the 4096 that still go
  // raw; quality is 50 up to at least 100,000 bytes and has dropped to 40 at 160,000.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // A new encoder for each case makes the first Send a key frame and the second a delta.
    Make({512, 256});
    RgbaImage frame = SmoothImage(512, 256, 3);
    Send(frame, true);
    FillRect(frame, 20, 30, c.w, c.h, 200, 100, 50);
    const DeltaPayload delta = Send(frame, true, {{20, 30, c.w, c.h}});
    ASSERT_EQ(RectsOf(delta), (std::vector<Rect>{{20, 30, c.w, c.h}}));
    const RectRecord& record = delta.rects[0];
    EXPECT_EQ(record.encoding, c.encoding);
    if (c.encoding == kRectRaw) {
      EXPECT_TRUE(testutil::SameRect(decoder_.picture(), frame, 20, 30, c.w, c.h));
    } else {
      EXPECT_EQ(LumaQuantTable(record.data), QuantTableForQuality(c.quality));
      EXPECT_LE(MeanColorDiff(decoder_.picture(), frame, 20, 30, c.w, c.h), kJpegTolerance);
    }
  }
}

TEST_F(DeltaEncoderTest, MoreThanFiftyBandsBecomeTheWholeFrame) {
  for (uint32_t bands : {50u, 51u}) {
    SCOPED_TRACE(bands);
    Make({256, 256});
    RgbaImage frame = SmoothImage(256, 256, 4);
    Send(frame);
    std::vector<Rect> expected;
    for (uint32_t i = 0; i < bands; ++i) {
      // Bands two rows high start five rows apart, so three unchanged rows keep neighbours from
      // merging. The last of 51 covers rows 251 and 252, still inside the 256.
      FillRect(frame, 3, 5 * i + 1, 1, 2, 9, 9, 9);  // rows 5i+1 and 5i+2
      expected.push_back({0, 5 * i + 1, 256, 2});
    }
    if (bands > 50) expected = {{0, 0, 256, 256}};
    EXPECT_EQ(RectsOf(Send(frame)), expected);
    EXPECT_LE(MeanColorDiff(decoder_.picture(), frame), kJpegTolerance);
  }
}

TEST_F(DeltaEncoderTest, DeskRectanglesOfSmallerFrameAreScaledToEncoderSize) {
  Make({1920, 1080});
  const RgbaImage small = SmoothImage(1280, 720, 5);
  // The key frame carries the encoder's size, not that of the smaller frame it was given.
  EXPECT_EQ(Send(small, true).width, 1920u);
  EXPECT_EQ(decoder_.picture().height, 1080);
  // The scale is 1920 / 1280 = 1.5: position 10 becomes 15, size 1 becomes 1.5 and is cut to 1,
  // and size 3 becomes 4.5 and is cut to 4. The pixels are the same as before, so these rectangles
  // come from the desk's list alone.
  const DeltaPayload delta = Send(small, true, {{10, 10, 1, 1}, {0, 0, 3, 3}});
  EXPECT_EQ(RectsOf(delta), (std::vector<Rect>{{15, 15, 1, 1}, {0, 0, 4, 4}}));
}

TEST_F(DeltaEncoderTest, DeskRectanglesArrivingWithKeyFrameAreSentWithTheNextCall) {
  Make({64, 64});
  const RgbaImage frame = SmoothImage(64, 64, 6);
  EXPECT_EQ(Send(frame, true, {{4, 4, 8, 8}}).tag, kDeltaKeyFrameTag);
  // The same pixels and no new rectangles, so this one can only come from the list kept since the
  // key frame.
  EXPECT_EQ(RectsOf(Send(frame, true)), (std::vector<Rect>{{4, 4, 8, 8}}));
  Result<Payload> after = encoder_->EncodeRaw(RawOf(frame));
  ASSERT_TRUE(after.has_value());
  EXPECT_TRUE(after->empty());  // the list was used up
}

TEST_F(DeltaEncoderTest, EmptyRectanglesAreLeftOutAndOutsideOnesClipped) {
  Make({64, 64});
  RgbaImage frame = SmoothImage(64, 64, 7);
  Send(frame, true);
  // Gives the corner new pixels, so the comparison at the end cannot pass on what the key frame
  // painted there.
  FillRect(frame, 56, 56, 8, 8, 1, 2, 3);
  // {60, 60, 10, 10} reaches to 70 and is cut at 64 to 4 x 4; {70, 0, 5, 5} starts outside, so
  // nothing is left of it. {1, 1, 4, 4} is sent although its pixels did not change, because the
  // desk's rectangles are taken without comparing.
  const DeltaPayload delta = Send(
      frame, true, {{5, 5, 0, 4}, {1, 1, 4, 4}, {3, 3, 2, 0}, {60, 60, 10, 10}, {70, 0, 5, 5}});
  EXPECT_EQ(RectsOf(delta), (std::vector<Rect>{{1, 1, 4, 4}, {60, 60, 4, 4}}));
  EXPECT_TRUE(testutil::SameRect(decoder_.picture(), frame, 60, 60, 4, 4));
}

}  // namespace
}  // namespace qv::encoders

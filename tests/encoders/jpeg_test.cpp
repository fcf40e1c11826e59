/*
 * Checks JPEG compression from pixel views by decoding the result again and comparing it with the
 * source picture. The comparisons allow a small mean difference because JPEG is lossy, except
 * where two compressions of the same colours must agree byte for byte. The failure tests pin down
 * the exact message and that the output buffer keeps what it held before the call.
 */
#include "encoders/jpeg.h"

#include <gtest/gtest.h>

#include <random>

#include "encoders/color.h"
#include "jpeg_test_util.h"

namespace qv::encoders {
namespace {

using testutil::DecodeJpeg;
using testutil::MeanColorDiff;
using testutil::SmoothImage;

TEST(CompressJpegTest, BlueFirstReadingKeepsTrueColoursAndAppends) {
  // The gradients differ per channel, so exchanging red and blue would push the mean difference
  // past the limit.
  const RgbaImage image = SmoothImage(200, 120, 1);
  Bytes out = {1, 2, 3};
  ASSERT_TRUE(CompressJpeg(ViewOf(image), 90, PixelOrder::kBlueFirst, out).has_value());
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{1, 2, 3}));
  const std::span<const uint8_t> jpeg(out.begin() + 3, out.end());
  EXPECT_TRUE(testutil::IsBaselineJpeg(jpeg));
  std::optional<RgbaImage> decoded = DecodeJpeg(jpeg);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_LE(MeanColorDiff(*decoded, image), 2.0);
}

// The encoders read blue-first pixels directly instead of exchanging red and blue in place,
// compressing red-first and exchanging back; the bytes must come out the same.
TEST(CompressJpegTest, BlueFirstReadingEqualsRedFirstReadingOfExchangedCopy) {
  // 97 and 61 are not multiples of 8, so the partly filled blocks at the right and bottom edges
  // are compared too.
  RgbaImage image = SmoothImage(97, 61, 2);
  Bytes direct, exchanged;
  ASSERT_TRUE(CompressJpeg(ViewOf(image), 75, PixelOrder::kBlueFirst, direct).has_value());
  // This changes the image in place, so the blue-first compression has to come before it.
  swapRB(image);
  ASSERT_TRUE(CompressJpeg(ViewOf(image), 75, PixelOrder::kRedFirst, exchanged).has_value());
  EXPECT_EQ(direct, exchanged);
}

TEST(CompressJpegTest, ReadsRowsAtTheViewsStride) {
  RgbaImage image = SmoothImage(64, 64, 3);
  testutil::FillRect(image, 16, 8, 32, 16, 10, 200, 60);
  // The view covers exactly the filled rectangle. Stepping by its width instead of its stride
  // would put the second row 32 pixels on, at x = 48, just outside the rectangle, and gradient
  // pixels would spoil the flat colour.
  const ImageView inner{std::span<const uint8_t>(image.pix).subspan(8 * image.stride + 16 * 4), 32,
                        16, image.stride};
  Bytes out;
  ASSERT_TRUE(CompressJpeg(inner, 95, PixelOrder::kBlueFirst, out).has_value());
  std::optional<RgbaImage> decoded = DecodeJpeg(out);
  ASSERT_TRUE(decoded.has_value());
  RgbaImage flat(32, 16);
  testutil::FillRect(flat, 0, 0, 32, 16, 10, 200, 60);
  EXPECT_LE(MeanColorDiff(*decoded, flat), 2.0);
}

TEST(CompressJpegTest, GrowsPastItsOutputChunkForNoisyPictures) {
  RgbaImage noise(640, 480);
  // A fixed seed gives the same noise on every run, so the size limit below cannot pass or fail by
  // chance.
  std::mt19937 random(7);
  for (uint8_t& byte : noise.pix) byte = static_cast<uint8_t>(random());
  Bytes out;
  ASSERT_TRUE(CompressJpeg(ViewOf(noise), 100, PixelOrder::kBlueFirst, out).has_value());
  EXPECT_GT(out.size(), 500000u);
  std::optional<RgbaImage> decoded = DecodeJpeg(out);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 640);
}

TEST(CompressJpegTest, FailsWithTheLibraryMessageAndLeavesOutputAsItWas) {
  const RgbaImage image = SmoothImage(8, 8, 0);
  // The first view fails on its zero width. The others fail on their bounds: no pixels at all,
  // nine rows of 32 bytes where the image has eight, and a stride of 16 for rows that need 8 * 4 =
  // 32 bytes. The 70000-wide view shows that the bounds are reported ahead of the width limit.
  struct Case {
    ImageView view;
    const char* message;
  } cases[] = {
      {{image.pix, 0, 8, 32}, "Empty JPEG image (DNL not supported)"},
      {{{}, 70000, 1, 280000}, "JPEG source rows reach beyond its pixel data"},
      {{image.pix, 8, 9, 32}, "JPEG source rows reach beyond its pixel data"},
      {{image.pix, 8, 8, 16}, "JPEG source rows reach beyond its pixel data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Bytes out = {7};
    Status status = CompressJpeg(c.view, 80, PixelOrder::kBlueFirst, out);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message(), c.message);
    EXPECT_EQ(out, Bytes{7});
  }
}

TEST(CompressJpegTest, RejectsPicturesWiderThanTheFormatAllows) {
  // Here the row is fully backed by 280000 bytes, so the bounds check passes and the width limit
  // is what fails.
  const Bytes wide(70000 * 4, 128);
  Bytes out;
  Status status = CompressJpeg({wide, 70000, 1, 280000}, 80, PixelOrder::kBlueFirst, out);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "Maximum supported image dimension is 65500 pixels");
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qv::encoders

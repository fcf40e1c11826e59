/*
 * Checks the in-place exchange of the first and third byte of each four-byte pixel, which turns
 * blue-first pixels into red-first ones and back. A plain byte loop serves as the reference, and a
 * table of ranges pins where large buffers are divided in four.
 */
#include "encoders/color.h"

#include <gtest/gtest.h>

#include "common/buffer_pool.h"

#include <random>
#include <utility>

namespace qv::encoders {
namespace {

Bytes RandomBytes(size_t n) {
  // Seeding with the length gives the same bytes for the same size on every run.
  std::mt19937 rng(static_cast<uint32_t>(n));
  Bytes bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Byte-by-byte, as the exchange is defined.
Bytes ReferenceSwap(Bytes bytes) {
  // Only bytes i and i + 2 have to exist, so a trailing group of 3 bytes is still swapped and one
  // of 1 or 2 is left alone: of 7 bytes, 4 and 6 change places.
  for (size_t i = 0; i + 2 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
  return bytes;
}

TEST(SwapRBTest, OnePixelTurnsBlueFirstIntoRedFirstAndBack) {
  RgbaImage image(1, 1);
  image.pix = {10, 20, 30, 40};
  swapRB(image);
  EXPECT_EQ(image.pix, (Bytes{30, 20, 10, 40}));
  swapRB(image);
  EXPECT_EQ(image.pix, (Bytes{10, 20, 30, 40}));
}

TEST(SwapRBTest, SplitsFromFourHundredThousandBytes) {
  const struct {
    size_t n;
    std::vector<ByteRange> ranges;
  } cases[] = {
      {0, {{0, 0}}},
      {399996, {{0, 399996}}},
      {399999, {{0, 399999}}},
      {400000, {{0, 100000}, {100000, 200000}, {200000, 300000}, {300000, 400000}}},
      {400004, {{0, 100000}, {100000, 200000}, {200000, 300000}, {300000, 400004}}},
      {400020, {{0, 100004}, {100004, 200008}, {200008, 300012}, {300012, 400020}}},
  };
  // The first three ranges are a quarter rounded down to whole pixels, so no pixel is cut in two,
  // and the last takes the rest: 400020 / 4 = 100005 becomes 100004, which leaves 300012 to
  // 400020.
  for (const auto& c : cases) EXPECT_EQ(SwapRBRanges(c.n), c.ranges) << c.n;
}

// Both the single pass and the four-way split must agree with the byte-wise exchange, padding
// and a trailing partial group included.
TEST(SwapRBTest, MatchesTheByteWiseExchangeOnBothPaths) {
  for (size_t n : {size_t{3}, size_t{6}, size_t{7}, size_t{399996}, size_t{400000}, size_t{400004},
                   size_t{400007}, size_t{1920 * 1080 * 4}}) {
    SCOPED_TRACE(n);
    const Bytes original = RandomBytes(n);
    Bytes bytes = original;
    swapRB(std::span<uint8_t>(bytes));
    EXPECT_EQ(bytes, ReferenceSwap(original));
    swapRB(std::span<uint8_t>(bytes));
    EXPECT_EQ(bytes, original);
  }
}

TEST(SwapRBTest, CoversRowPaddingOfAnImage) {
  RgbaImage image(3, 2);
  image.stride = 16;  // one pixel of padding per row
  // Two rows of 16 bytes each, of which 3 * 4 = 12 are visible.
  image.pix = RandomBytes(32);
  const Bytes expected = ReferenceSwap(image.pix);
  swapRB(image);
  EXPECT_EQ(image.pix, expected);
}

}  // namespace
}  // namespace qv::encoders

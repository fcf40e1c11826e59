/*
 * Checks that a frame counter and time written into a picture's pixels can be read back, and that
 * damaged pictures give no stamp at all. The tests share one path: make a Picture, encode a stamp
 * into it, alter the bytes, then decode. Random contents come from fixed seeds, so a run always
 * sees the same pictures on a given standard library.
 */
#include "qvdesk/stamp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace qv::desk {
namespace {

// A zeroed picture of four bytes per pixel, with optional padding after each row. The stride must
// stay declared before the bytes, since members are initialised in declaration order and the
// buffer size is computed from it.
struct Picture {
  Picture(int64_t w, int64_t h, int64_t padding = 0)
      : width(w), height(h), stride(w * 4 + padding), bytes(static_cast<size_t>(stride * h), 0) {}
  uint8_t* data() { return bytes.data(); }
  std::optional<Stamp> Decode() const { return DecodeStamp(bytes.data(), stride, width, height); }

  int64_t width;
  int64_t height;
  int64_t stride;
  std::vector<uint8_t> bytes;
};

void FillRandom(Picture& picture, uint32_t seed) {
  std::mt19937 random(seed);
  for (uint8_t& byte : picture.bytes) byte = static_cast<uint8_t>(random());
}

// What lossy video coding does to the picture, roughly: studio range, noise, smoothing.
void Degrade(Picture& picture, int noise, int blur_passes, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> jitter(-noise, noise);
  for (uint8_t& byte : picture.bytes) {
    // Squeezes 0..255 into 16..235: 0 becomes 16 and 255 becomes 16 + 219 = 235. With noise of 40,
    // black then stays at or below 56 and white at or above 195 before the blur.
    int studio = 16 + byte * 219 / 255;
    byte = static_cast<uint8_t>(std::clamp(studio + jitter(random), 0, 255));
  }
  for (int pass = 0; pass < blur_passes; ++pass) {
    // Each pass averages from a copy, or pixels already blurred would leak into their neighbours'
    // sums. The outermost pixels have no full 3x3 neighbourhood and are left alone, as is each
    // pixel's fourth byte.
    std::vector<uint8_t> source = picture.bytes;
    for (int64_t y = 1; y + 1 < picture.height; ++y) {
      for (int64_t x = 1; x + 1 < picture.width; ++x) {
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
              sum += source[static_cast<size_t>((y + dy) * picture.stride + (x + dx) * 4 + c)];
            }
          }
          picture.bytes[static_cast<size_t>(y * picture.stride + x * 4 + c)] =
              static_cast<uint8_t>(sum / 9);
        }
      }
    }
  }
}

// Covers all bits clear, all bits set, only the highest and lowest bit, and alternating patterns,
// besides ordinary values.
const Stamp kStamps[] = {
    {0, 0},
    {1, 1'700'000'000'123'456},
    {UINT64_MAX, UINT64_MAX},
    {0x8000000000000001, 0x5555AAAA0000FFFF},
    {123'456'789, 1},
};

TEST(StampTest, RoundTripsOverAnyBackground) {
  for (const Stamp& stamp : kStamps) {
    SCOPED_TRACE(::testing::Message() << stamp.frame << " " << stamp.micros);
    // The padding makes a row 320 * 4 + 12 = 1292 bytes, so code that takes the stride to be width
    // * 4 fails here.
    Picture picture(320, 200, /*padding=*/12);
    FillRandom(picture, 7);
    EncodeStamp(picture.data(), picture.stride, picture.width, picture.height, stamp);
    EXPECT_EQ(picture.Decode(), stamp);
  }
}

TEST(StampTest, SurvivesNoiseAndBlur) {
  for (const Stamp& stamp : kStamps) {
    SCOPED_TRACE(::testing::Message() << stamp.frame << " " << stamp.micros);
    Picture picture(640, 360);
    FillRandom(picture, 11);
    EncodeStamp(picture.data(), picture.stride, picture.width, picture.height, stamp);
    Degrade(picture, /*noise=*/40, /*blur_passes=*/2, /*seed=*/3);
    EXPECT_EQ(picture.Decode(), stamp);
  }
}

TEST(StampTest, StaysInItsCorner) {
  Picture picture(400, 300);
  std::fill(picture.bytes.begin(), picture.bytes.end(), 77);
  EncodeStamp(picture.data(), picture.stride, picture.width, picture.height, {5, 6});
  for (int64_t y = 0; y < picture.height; ++y) {
    for (int64_t x = 0; x < picture.width; ++x) {
      if (x < kStampWidth && y < kStampHeight) continue;
      // Looks at the first byte of each pixel only.
      ASSERT_EQ(picture.bytes[static_cast<size_t>(y * picture.stride + x * 4)], 77)
          << x << "," << y;
    }
  }
}

TEST(StampTest, RefusesPicturesWithoutAValidStamp) {
  struct Case {
    const char* name;
    int64_t width;
    int64_t height;
    std::function<void(Picture&)> damage;
  };
  // Paints one stamp block in a single level. Row and column count blocks, while x counts bytes,
  // four to a pixel, so all channels are set.
  auto set_block = [](Picture& p, int row, int column, uint8_t level) {
    for (int y = 0; y < kStampBlock; ++y) {
      for (int x = 0; x < kStampBlock * 4; ++x) {
        p.bytes[static_cast<size_t>((row * kStampBlock + y) * p.stride + column * kStampBlock * 4 +
                                    x)] = level;
      }
    }
  };
  const Case cases[] = {
      {"flat grey", 320, 200, [](Picture& p) { std::fill(p.bytes.begin(), p.bytes.end(), 128); }},
      {"noise", 320, 200, [](Picture& p) { FillRandom(p, 5); }},
      {"too narrow", kStampWidth - 1, 200, [](Picture&) {}},
      {"too short", 320, kStampHeight - 1, [](Picture&) {}},
      // Frame 0 has all-black counter rows: whitening one flips one bit the check row catches.
      {"one data bit flipped", 320, 200, [&](Picture& p) { set_block(p, 2, 3, 255); }},
      {"sync block wrong", 320, 200, [&](Picture& p) { set_block(p, 0, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(c.width, c.height);
    EncodeStamp(picture.data(), picture.stride, picture.width, picture.height, {0, 0});
    // Damage comes after encoding, so each case starts from the stamp {0, 0}; the two undersized
    // pictures are refused for their size alone.
    c.damage(picture);
    EXPECT_EQ(picture.Decode(), std::nullopt);
  }
}

}  // namespace
}  // namespace qv::desk

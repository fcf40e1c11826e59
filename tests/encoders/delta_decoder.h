// A test-side reader of the delta payload format that keeps the picture a browser would paint:
// key frames replace it, delta frames paint their rectangles onto it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/image.h"

namespace qv::encoders::testutil {

struct RectRecord {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  uint8_t encoding = 0;
  std::vector<uint8_t> data;
};

struct DeltaPayload {
  uint8_t tag = 0;
  uint32_t index = 0;
  uint32_t width = 0;  // key frames
  uint32_t height = 0;
  std::vector<uint8_t> jpeg;      // key frames
  std::vector<RectRecord> rects;  // delta frames
};

// Parses one payload; fails on a wrong tag, a short payload or trailing bytes.
::testing::AssertionResult ParseDeltaPayload(std::span<const uint8_t> payload, DeltaPayload& out);

class DeltaDecoder {
 public:
  // Parses the payload and paints it; fails where a browser could not.
  ::testing::AssertionResult Apply(std::span<const uint8_t> payload);

  const RgbaImage& picture() const { return picture_; }
  const DeltaPayload& last() const { return last_; }

 private:
  ::testing::AssertionResult Paint(const RectRecord& rect);

  RgbaImage picture_;
  DeltaPayload last_;
};

}  // namespace qv::encoders::testutil

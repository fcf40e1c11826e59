// An image of 4-byte pixels in the desk's byte order (blue, green, red, alpha) with a row stride.
// The name follows the system's usage: "RGBA" says four channels, not red first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qv {

struct RgbaImage {
  RgbaImage() = default;
  RgbaImage(int64_t w, int64_t h)
      : width(w), height(h), stride(w * 4), pix(static_cast<size_t>(w * h * 4)) {}

  int64_t width = 0;
  int64_t height = 0;
  int64_t stride = 0;
  std::vector<uint8_t> pix;
};

using RgbaImagePtr = std::unique_ptr<RgbaImage>;

}  // namespace qv

// A read-only view of 4-byte pixels with a row stride: how the encoders read both their callers'
// images and frames that live in the frame ring, without copying either. A view borrows; it is
// valid as long as what it looks at.
#pragma once

#include <cstdint>
#include <span>

#include "common/image.h"
#include "shmem/frame_shared.h"

namespace qv::encoders {

struct ImageView {
  std::span<const uint8_t> data;
  int64_t width = 0;
  int64_t height = 0;
  int64_t stride = 0;

  // Whether every row of width pixels lies inside data at this stride.
  bool RowsFit() const {
    if (width <= 0 || height <= 0) return true;
    if (stride < width * 4) return false;
    return static_cast<uint64_t>((height - 1) * stride + width * 4) <= data.size();
  }
};

inline ImageView ViewOf(const RgbaImage& image) {
  return {image.pix, image.width, image.height, image.stride};
}

inline ImageView ViewOf(const shmem::RawFrame& frame) {
  return {frame.Data, frame.Width, frame.Height, frame.Stride};
}

}  // namespace qv::encoders

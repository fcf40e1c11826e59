// A moving synthetic scene of blue-first pixels for encoder tests and benchmarks: smooth
// gradients that drift with time and a solid block that travels across them, so successive
// frames differ the way a screen with motion does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/image.h"
#include "shmem/frame_shared.h"

namespace qv::encoders::testutil {

// Fills width x height pixels at stride (padding left as it is) with frame t of the scene.
inline void DrawScene(uint8_t* pix, int64_t width, int64_t height, int64_t stride, int64_t t) {
  const int64_t box = height / 4;
  const int64_t box_x = (t * 8) % (width - box > 0 ? width - box : 1);
  const int64_t box_y = height / 3;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* row = pix + y * stride;
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* p = row + x * 4;
      const bool in_box = x >= box_x && x < box_x + box && y >= box_y && y < box_y + box;
      // A triangle wave keeps the drifting gradient free of sharp wrap-around edges.
      const int64_t wave = std::abs((x + y + t * 4) % 510 - 255);
      p[0] = in_box ? 40 : static_cast<uint8_t>(x * 255 / width);
      p[1] = in_box ? 200 : static_cast<uint8_t>(y * 255 / height);
      p[2] = in_box ? 230 : static_cast<uint8_t>(wave);
      p[3] = 255;
    }
  }
}

inline RgbaImage SceneFrame(int64_t width, int64_t height, int64_t t) {
  RgbaImage image(width, height);
  DrawScene(image.pix.data(), width, height, image.stride, t);
  return image;
}

// A frame as the ring hands it out: a view of data, no dirty rectangles.
inline shmem::RawFrame RingFrame(std::span<const uint8_t> data, int64_t width, int64_t height,
                                 int64_t stride) {
  shmem::RawFrame frame;
  frame.Data = data;
  frame.Width = width;
  frame.Height = height;
  frame.Stride = stride;
  return frame;
}

}  // namespace qv::encoders::testutil

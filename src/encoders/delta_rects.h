// Changed regions for the delta encoder: row-band detection against the reference picture,
// the desk's rectangles scaled to the encoder's size, clipping, and copying regions into the
// reference. Pure functions; safe to call from any thread on distinct images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "encoders/encoder.h"
#include "encoders/image_view.h"
#include "shmem/frame_layout.h"

namespace qv::encoders {

struct DirtyRect {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;
  friend bool operator==(const DirtyRect&, const DirtyRect&) = default;
};

// The bands of consecutive rows in which frame differs from reference, each as a full-width
// rectangle, top to bottom; one whole-frame rectangle when there are more than max_bands.
// Both images have the same width, height and stride.
std::vector<DirtyRect> FindChangedBands(const ImageView& reference, const ImageView& frame,
                                        size_t max_bands);

// The desk's rectangles of a frame of size from, in the coordinates of size to (truncated
// toward zero; a positive extent never shrinks to 0).
std::vector<DirtyRect> ScaleDirtyRects(std::span<const shmem::DirtyRectInfo> rects, Point from,
                                       Point to);

// The part of rect inside a frame of size; an empty extent where they do not meet.
DirtyRect ClipToFrame(const DirtyRect& rect, Point size);

// Copies the rectangles' pixels from frame into the same places of reference. Rectangles lie
// inside both; both have the same stride.
void CopyRects(const ImageView& frame, std::span<const DirtyRect> rects, RgbaImage& reference);

}  // namespace qv::encoders

/*
 * Works out which regions changed and copies their pixels. Regions come either from comparing rows
 * or from scaling given rectangles; the latter can reach past the picture, so they must go through
 * ClipToFrame before CopyRects turns them into memory offsets.
 */
#include "encoders/delta_rects.h"

#include <algorithm>
#include <cstring>

namespace qv::encoders {
namespace {

// Compares only the pixels, not the row padding, and uses a's stride for both images.
bool RowDiffers(const ImageView& a, const ImageView& b, int64_t y) {
  const size_t offset = static_cast<size_t>(y * a.stride);
  return std::memcmp(a.data.data() + offset, b.data.data() + offset,
                     static_cast<size_t>(a.width * 4)) != 0;
}

int64_t Truncate(int64_t value, double scale) { return static_cast<int64_t>(value * scale); }

// 3 at scale 0.25 is 0.75, which truncates to 0 and is raised to 1, so a thin change is not lost;
// 0 stays 0.
int64_t ScaleExtent(int64_t value, double scale) {
  const int64_t scaled = Truncate(value, scale);
  return scaled == 0 && value > 0 ? 1 : scaled;
}

}  // namespace

std::vector<DirtyRect> FindChangedBands(const ImageView& reference, const ImageView& frame,
                                        size_t max_bands) {
  std::vector<DirtyRect> bands;
  int64_t y = 0;
  while (y < reference.height) {
    if (!RowDiffers(reference, frame, y)) {
      ++y;
      continue;
    }
    // If rows 3 to 5 differ, first is 3, y stops at 6 and the band's height is 3.
    const int64_t first = y++;
    while (y < reference.height && RowDiffers(reference, frame, y)) ++y;
    // Tested before adding, so exactly max_bands bands are still returned one by one.
    if (bands.size() == max_bands) return {DirtyRect{0, 0, reference.width, reference.height}};
    bands.push_back(DirtyRect{0, first, reference.width, y - first});
  }
  return bands;
}

std::vector<DirtyRect> ScaleDirtyRects(std::span<const shmem::DirtyRectInfo> rects, Point from,
                                       Point to) {
  // Avoids dividing by zero; given the empty list, DeltaEncoder falls back to comparing pixels.
  if (from.X <= 0 || from.Y <= 0) return {};
  const double sx = static_cast<double>(to.X) / static_cast<double>(from.X);
  const double sy = static_cast<double>(to.Y) / static_cast<double>(from.Y);
  std::vector<DirtyRect> scaled;
  scaled.reserve(rects.size());
  for (const shmem::DirtyRectInfo& r : rects) {
    scaled.push_back(DirtyRect{Truncate(r.X, sx), Truncate(r.Y, sy), ScaleExtent(r.Width, sx),
                               ScaleExtent(r.Height, sy)});
  }
  return scaled;
}

DirtyRect ClipToFrame(const DirtyRect& rect, Point size) {
  const int64_t left = std::clamp<int64_t>(rect.X, 0, size.X);
  const int64_t top = std::clamp<int64_t>(rect.Y, 0, size.Y);
  // With left as the lower bound the width cannot go negative. In a frame 100 wide, X -10 and
  // Width 30 give 0 to 20, while X 120 gives an empty extent at 100.
  const int64_t right =
      std::clamp<int64_t>(rect.X + std::max<int64_t>(rect.Width, 0), left, size.X);
  const int64_t bottom =
      std::clamp<int64_t>(rect.Y + std::max<int64_t>(rect.Height, 0), top, size.Y);
  return DirtyRect{left, top, right - left, bottom - top};
}

void CopyRects(const ImageView& frame, std::span<const DirtyRect> rects, RgbaImage& reference) {
  for (const DirtyRect& r : rects) {
    for (int64_t y = r.Y; y < r.Y + r.Height; ++y) {
      const size_t offset = static_cast<size_t>(y * frame.stride + r.X * 4);
      std::memcpy(reference.pix.data() + offset, frame.data.data() + offset,
                  static_cast<size_t>(r.Width * 4));
    }
  }
}

}  // namespace qv::encoders

/*
 * Clips rectangles and moves pixels. FillRect and CopyRect first narrow their rectangle with
 * Intersect, which keeps the addresses from Canvas::At inside the view. They then go row by row
 * using the stride.
 */
#include "qvdesk/canvas.h"

#include <algorithm>
#include <cstring>

namespace qv::desk {

Rect Union(const Rect& a, const Rect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  int64_t x = std::min(a.x, b.x);
  int64_t y = std::min(a.y, b.y);
  return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

Rect Intersect(const Rect& a, const Rect& b) {
  int64_t x = std::max(a.x, b.x);
  int64_t y = std::max(a.y, b.y);
  int64_t right = std::min(a.right(), b.right());
  int64_t bottom = std::min(a.bottom(), b.bottom());
  // Right and bottom are exclusive: spans 0 to 10 and 10 to 20 only touch, so the result is empty.
  if (right <= x || bottom <= y) return {};
  return {x, y, right - x, bottom - y};
}

void FillRect(const Canvas& canvas, const Rect& rect, Color color) {
  Rect clipped = Intersect(rect, canvas.bounds());
  if (clipped.empty()) return;
  const uint8_t pixel[4] = {color.b, color.g, color.r, 255};
  // Only the first row is built pixel by pixel; the rows below are copies of it.
  uint8_t* first_row = canvas.At(clipped.x, clipped.y);
  for (int64_t i = 0; i < clipped.width; ++i) std::memcpy(first_row + i * 4, pixel, 4);
  auto row_bytes = static_cast<size_t>(clipped.width * 4);
  for (int64_t y = 1; y < clipped.height; ++y) {
    std::memcpy(first_row + y * canvas.stride, first_row, row_bytes);
  }
}

// The two canvases must not share pixels, since memcpy forbids overlap.
void CopyRect(const Canvas& canvas, const Canvas& source, const Rect& rect) {
  Rect clipped = Intersect(Intersect(rect, canvas.bounds()), source.bounds());
  auto row_bytes = static_cast<size_t>(clipped.width * 4);
  for (int64_t y = clipped.y; y < clipped.bottom(); ++y) {
    std::memcpy(canvas.At(clipped.x, y), source.At(clipped.x, y), row_bytes);
  }
}

}  // namespace qv::desk

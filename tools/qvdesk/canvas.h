// A view of 4-byte B, G, R, A pixels (the frame ring's order) and the few drawing operations the
// synthetic scene needs. Every operation clips to the view. The view borrows its pixels.
#pragma once

#include <cstdint>

namespace qv::desk {

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

struct Rect {
  int64_t x = 0;
  int64_t y = 0;
  int64_t width = 0;
  int64_t height = 0;

  bool empty() const { return width <= 0 || height <= 0; }
  int64_t right() const { return x + width; }
  int64_t bottom() const { return y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle holding both; an empty one adds nothing.
Rect Union(const Rect& a, const Rect& b);
Rect Intersect(const Rect& a, const Rect& b);

struct Canvas {
  uint8_t* pixels = nullptr;
  int64_t stride = 0;  // bytes per row
  int64_t width = 0;
  int64_t height = 0;

  Rect bounds() const { return {0, 0, width, height}; }
  uint8_t* At(int64_t x, int64_t y) const { return pixels + y * stride + x * 4; }
};

void FillRect(const Canvas& canvas, const Rect& rect, Color color);

// Copies the rows of rect from source into canvas; both must have the same size.
void CopyRect(const Canvas& canvas, const Canvas& source, const Rect& rect);

}  // namespace qv::desk

// A captured window: its handle and its bounds in pixels. A plain value; copies are independent.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/point.h"

namespace qv::capture {

using Point = qv::Point;

// Corners Min (inclusive) and Max (exclusive).
struct Rectangle {
  Point Min;
  Point Max;

  int64_t Width() const { return Max.X - Min.X; }
  int64_t Height() const { return Max.Y - Min.Y; }

  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

// The rectangle spanned by the origin and (width, height): (0, 0)-(w, h) for positive sizes.
constexpr Rectangle RectOfSize(int64_t width, int64_t height) {
  return {{std::min<int64_t>(0, width), std::min<int64_t>(0, height)},
          {std::max<int64_t>(0, width), std::max<int64_t>(0, height)}};
}

struct ApplicationWindow {
  uintptr_t Hwnd = 0;  // 0 in this system: the desk captures the window, not the agent
  Rectangle Bounds;

  friend bool operator==(const ApplicationWindow&, const ApplicationWindow&) = default;
};

}  // namespace qv::capture

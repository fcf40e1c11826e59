// A pair of pixel coordinates: a position (x, y) or a size (width, height). A plain value.
#pragma once

#include <cstdint>

namespace qv {

struct Point {
  int64_t X = 0;
  int64_t Y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace qv

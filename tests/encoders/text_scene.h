// A terminal full of text for encoder tests and benchmarks: 6x13 cells as xterm's fixed font
// has them, the desk's 5x7 glyphs in black on white, lines of pseudo-random words of varying
// length. Scrolling moves the document up by whole lines, as a terminal does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "qvdesk/font.h"

namespace qv::encoders::testutil {

inline constexpr int kTextCellHeight = 13;

// Fills width x height pixels at stride with the document from line top on.
inline void DrawTerminal(uint8_t* pix, int64_t width, int64_t height, int64_t stride, int64_t top) {
  for (int64_t y = 0; y < height; ++y)
    std::fill(pix + y * stride, pix + y * stride + width * 4, 255);
  const desk::Canvas canvas{pix, stride, width, height};
  for (int64_t row = 0; row * kTextCellHeight < height; ++row) {
    uint32_t seed = static_cast<uint32_t>(top + row) * 2654435761u + 12345u;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    std::string line(next() % static_cast<uint32_t>(width / 6), ' ');
    for (char& c : line) c = next() % 6 == 0 ? ' ' : static_cast<char>('!' + next() % 94);
    desk::DrawText(canvas, 2, row * kTextCellHeight + 3, 1, line, {0, 0, 0});
  }
}

}  // namespace qv::encoders::testutil

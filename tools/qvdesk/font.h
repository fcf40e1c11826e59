// A tiny built-in 5x7 bitmap font for the scene's text (clock, frame counter, labels).
// Printable ASCII has glyphs; other characters are drawn as '?'.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "qvdesk/canvas.h"

namespace qv::desk {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Size of text drawn at scale (each font pixel a scale x scale square, one column between
// characters).
Rect TextBounds(int64_t x, int64_t y, int scale, std::string_view text);

void DrawText(const Canvas& canvas, int64_t x, int64_t y, int scale, std::string_view text,
              Color color);

}  // namespace qv::desk

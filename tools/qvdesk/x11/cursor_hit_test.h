// The hit-test code the viewer turns into a pointer shape, from the name of the X cursor the
// application shows (XFixes cursor names: the X cursor font's names and the CSS-style names of
// cursor themes). Resize arrows map onto the border codes, the move cross onto the caption,
// everything else (and an unnamed cursor) onto the client area. Stateless.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::desk::x11 {

int64_t CursorHitTest(std::string_view cursor_name);

}  // namespace qv::desk::x11

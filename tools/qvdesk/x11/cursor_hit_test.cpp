/*
 * Finds a cursor's name in a fixed table by exact, case-sensitive comparison and returns the
 * hit-test code beside it. No name occurs twice in the table, so the order of its entries only
 * groups them and does not affect the result.
 */
#include "qvdesk/x11/cursor_hit_test.h"

#include "qvdesk/hit_test.h"

namespace qv::desk::x11 {
namespace {

// The name is a view that owns nothing; the entries point at string literals, which live as long
// as the program.
struct CursorEntry {
  std::string_view name;
  int64_t code;
};

// A two-headed arrow says only its axis; the right and bottom borders stand for them.
constexpr CursorEntry kCursors[] = {
    {"left_side", kHitLeft},
    {"w-resize", kHitLeft},
    {"right_side", kHitRight},
    {"e-resize", kHitRight},
    {"sb_h_double_arrow", kHitRight},
    {"h_double_arrow", kHitRight},
    {"ew-resize", kHitRight},
    {"col-resize", kHitRight},
    {"size_hor", kHitRight},
    {"top_side", kHitTop},
    {"n-resize", kHitTop},
    {"bottom_side", kHitBottom},
    {"s-resize", kHitBottom},
    {"sb_v_double_arrow", kHitBottom},
    {"v_double_arrow", kHitBottom},
    {"ns-resize", kHitBottom},
    {"row-resize", kHitBottom},
    {"size_ver", kHitBottom},
    {"top_left_corner", kHitTopLeft},
    {"nw-resize", kHitTopLeft},
    {"top_right_corner", kHitTopRight},
    {"ne-resize", kHitTopRight},
    {"bottom_left_corner", kHitBottomLeft},
    {"sw-resize", kHitBottomLeft},
    {"nesw-resize", kHitBottomLeft},
    {"size_bdiag", kHitBottomLeft},
    {"fd_double_arrow", kHitBottomLeft},
    {"bottom_right_corner", kHitBottomRight},
    {"se-resize", kHitBottomRight},
    {"nwse-resize", kHitBottomRight},
    {"size_fdiag", kHitBottomRight},
    {"bd_double_arrow", kHitBottomRight},
    {"fleur", kHitCaption},
    {"move", kHitCaption},
    {"size_all", kHitCaption},
};

}  // namespace

int64_t CursorHitTest(std::string_view cursor_name) {
  for (const CursorEntry& entry : kCursors) {
    if (entry.name == cursor_name) return entry.code;
  }
  // An empty name matches no entry and ends up here too, as does a plain arrow or text cursor.
  return kHitClient;
}

}  // namespace qv::desk::x11

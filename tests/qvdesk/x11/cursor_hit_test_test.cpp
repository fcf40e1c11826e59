/*
 * Checks the table that turns an X cursor's name into the hit-test code for the window part under
 * the pointer.
 */
#include "qvdesk/x11/cursor_hit_test.h"

#include <gtest/gtest.h>

#include "qvdesk/hit_test.h"

namespace qv::desk::x11 {
namespace {

TEST(CursorHitTestTest, ResizeAndMoveCursorsBecomeBorderAndCaptionCodes) {
  struct Case {
    const char* name;
    int64_t code;
  };
  // A two-way cursor must settle on one side: "ns-resize" gives the bottom. Names match exactly,
  // so "right_side " with its trailing space counts as client area.
  const Case cases[] = {
      {"left_side", kHitLeft},
      {"e-resize", kHitRight},
      {"sb_h_double_arrow", kHitRight},
      {"top_side", kHitTop},
      {"ns-resize", kHitBottom},
      {"top_left_corner", kHitTopLeft},
      {"ne-resize", kHitTopRight},
      {"nesw-resize", kHitBottomLeft},
      {"bottom_right_corner", kHitBottomRight},
      {"fleur", kHitCaption},
      {"left_ptr", kHitClient},
      {"xterm", kHitClient},
      {"", kHitClient},
      {"right_side ", kHitClient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CursorHitTest(c.name), c.code);
  }
}

}  // namespace
}  // namespace qv::desk::x11

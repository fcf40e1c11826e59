/*
 * Checks the translation of browser key codes into X keysyms, for known keys and for codes that
 * belong to none.
 */
#include "qvdesk/x11/key_table.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace qv::desk::x11 {
namespace {

// One or two codes of every group of keys, and the codes where browsers disagree.
TEST(KeyTableTest, MapsBrowserKeyCodesToUnshiftedKeysyms) {
  struct Case {
    uint64_t key_code;
    uint32_t keysym;
  };
  // Letters give the lowercase keysym, 65 being XK_a, because Shift is a key of its own. Pairs
  // such as 186 and 59 are one key under two browsers' codes, and both must stay mapped.
  const Case cases[] = {
      {65, XK_a},
      {90, XK_z},
      {48, XK_0},
      {57, XK_9},
      {96, XK_KP_0},
      {105, XK_KP_9},
      {106, XK_KP_Multiply},
      {111, XK_KP_Divide},
      {112, XK_F1},
      {123, XK_F12},
      {135, XK_F24},
      {8, XK_BackSpace},
      {13, XK_Return},
      {16, XK_Shift_L},
      {17, XK_Control_L},
      {18, XK_Alt_L},
      {91, XK_Super_L},
      {37, XK_Left},
      {40, XK_Down},
      {33, XK_Prior},
      {46, XK_Delete},
      {186, XK_semicolon},
      {59, XK_semicolon},
      {187, XK_equal},
      {61, XK_equal},
      {189, XK_minus},
      {173, XK_minus},
      {192, XK_grave},
      {220, XK_backslash},
      {222, XK_apostrophe},
      {225, XK_ISO_Level3_Shift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_code);
    EXPECT_EQ(BrowserKeySym(c.key_code), c.keysym);
  }
}

TEST(KeyTableTest, CodesOfNoKeyHaveNoKeysym) {
  // 136 is the first code after F24 at 135, and 1 << 40 does not fit in 32 bits.
  for (uint64_t code : {0ull, 7ull, 136ull, 255ull, 1ull << 40}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(BrowserKeySym(code));
  }
}

}  // namespace
}  // namespace qv::desk::x11

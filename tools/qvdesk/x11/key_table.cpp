/*
 * Translates a key code in two stages: runs of consecutive codes are computed by offset, and the
 * rest are looked up in a table. The table holds no code from the computed ranges, so the two
 * stages cannot disagree.
 */
#include "qvdesk/x11/key_table.h"

#include <X11/keysym.h>

namespace qv::desk::x11 {
namespace {

struct KeyEntry {
  uint64_t key_code;
  uint32_t keysym;
};

// Firefox has codes of its own for ';', '=' and '-' (59, 61, 173); Chromium sends 12 for the
// keypad's 5 without Num Lock and 225 for AltGr.
constexpr KeyEntry kKeys[] = {
    {8, XK_BackSpace},      {9, XK_Tab},           {12, XK_KP_Begin},
    {13, XK_Return},        {16, XK_Shift_L},      {17, XK_Control_L},
    {18, XK_Alt_L},         {19, XK_Pause},        {20, XK_Caps_Lock},
    {27, XK_Escape},        {32, XK_space},        {33, XK_Prior},
    {34, XK_Next},          {35, XK_End},          {36, XK_Home},
    {37, XK_Left},          {38, XK_Up},           {39, XK_Right},
    {40, XK_Down},          {44, XK_Print},        {45, XK_Insert},
    {46, XK_Delete},        {59, XK_semicolon},    {61, XK_equal},
    {91, XK_Super_L},       {92, XK_Super_R},      {93, XK_Menu},
    {106, XK_KP_Multiply},  {107, XK_KP_Add},      {108, XK_KP_Separator},
    {109, XK_KP_Subtract},  {110, XK_KP_Decimal},  {111, XK_KP_Divide},
    {144, XK_Num_Lock},     {145, XK_Scroll_Lock}, {173, XK_minus},
    {186, XK_semicolon},    {187, XK_equal},       {188, XK_comma},
    {189, XK_minus},        {190, XK_period},      {191, XK_slash},
    {192, XK_grave},        {219, XK_bracketleft}, {220, XK_backslash},
    {221, XK_bracketright}, {222, XK_apostrophe},  {225, XK_ISO_Level3_Shift},
};

}  // namespace

std::optional<uint32_t> BrowserKeySym(uint64_t key_code) {
  // Letter codes equal the ASCII capitals, but the result is the lower-case keysym: 67 ('C') gives
  // XK_a + 2, which is XK_c.
  if (key_code >= 'A' && key_code <= 'Z') return XK_a + static_cast<uint32_t>(key_code - 'A');
  if (key_code >= '0' && key_code <= '9') return XK_0 + static_cast<uint32_t>(key_code - '0');
  // The keypad's digits, which have keysyms apart from the main row's: 101 gives XK_KP_5.
  if (key_code >= 96 && key_code <= 105) return XK_KP_0 + static_cast<uint32_t>(key_code - 96);
  // F1 to F24, whose keysyms are consecutive: 123 gives XK_F1 + 11, which is XK_F12.
  if (key_code >= 112 && key_code <= 135) return XK_F1 + static_cast<uint32_t>(key_code - 112);
  for (const KeyEntry& entry : kKeys) {
    // Several codes may share a keysym, such as 59 and 186 for the semicolon, but each code
    // appears once.
    if (entry.key_code == key_code) return entry.keysym;
  }
  return std::nullopt;
}

}  // namespace qv::desk::x11

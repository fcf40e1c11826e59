#include "rtc/control/key_text.h"

#include <gtest/gtest.h>

namespace qv::rtc::control {
namespace {

TEST(KeyTextTest, ModifiersAreKnownByTheirKeyNameOrElseTheirKeyCode) {
  struct Case {
    int64_t keyCode;
    const char* key;
    Modifier modifier;
  };
  const Case cases[] = {
      {17, "Control", Modifier::kControl}, {17, "", Modifier::kControl},
      {18, "Alt", Modifier::kAlt},         {18, "AltGraph", Modifier::kAltGraph},  // Windows' AltGr
      {225, "", Modifier::kAltGraph},      {225, "AltGraph", Modifier::kAltGraph},
      {91, "Meta", Modifier::kMeta},       {224, "", Modifier::kMeta},  // Firefox's Meta
      {16, "Shift", Modifier::kNone},      {65, "a", Modifier::kNone},
      {17, "a", Modifier::kNone},  // the name wins over a code that disagrees
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ModifierOf(c.keyCode, c.key), c.modifier) << c.keyCode << " " << c.key;
  }
}

TEST(KeyTextTest, APrintableCharacterTypesUnlessItIsAShortcut) {
  const Modifiers none;
  const Modifiers control{.control = true};
  const Modifiers alt{.alt = true};
  const Modifiers meta{.meta = true};
  const Modifiers windowsAltGr{.control = true, .alt = true};
  const Modifiers altGr{.altGraph = true};
  struct Case {
    const char* key;
    Modifiers held;
    const char* text;
  };
  const Case cases[] = {
      {"H", none, "H"},  // shifted without a Shift the agent saw: still "H"
      {"!", none, "!"},
      {" ", none, " "},
      {"\xc3\xa9", none, "\xc3\xa9"},  // é
      {"@", none, "@"},                // a French keyboard's AltGr-less @ on Digit0
      {"\xe6\x97\xa5", none, "\xe6\x97\xa5"},
      {"\xf0\x9f\x98\x80", none, "\xf0\x9f\x98\x80"},  // beyond the 16-bit plane
      {"Enter", none, ""},                             // named keys go by their code
      {"Shift", none, ""},
      {"Dead", none, ""},
      {"", none, ""},
      {"ab", none, ""},
      {"\x7f", none, ""},      // DEL
      {"\xc2\x85", none, ""},  // a C1 control
      {"\t", none, ""},
      {"\xc3", none, ""},  // ill-formed
      {"a", control, ""},  // Control+a stays a shortcut
      {"A", control, ""},
      {"x", alt, ""},
      {"v", meta, ""},
      {"@", meta, ""},
      {"@", windowsAltGr, "@"},  // Windows: AltGr is Control+Alt
      {"\xe2\x82\xac", windowsAltGr, "\xe2\x82\xac"},
      {"\xc4\x85", windowsAltGr, "\xc4\x85"},  // ą
      {"t", windowsAltGr, ""},                 // Control+Alt+T is a shortcut
      {"T", windowsAltGr, ""},
      {"5", windowsAltGr, ""},
      {"@", altGr, "@"},
      {"q", altGr, "q"},  // whatever AltGraph makes is a character
      {"@", Modifiers{.control = true, .altGraph = true}, "@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PressText(c.key, c.held), c.text) << ::testing::PrintToString(std::string(c.key));
  }
}

}  // namespace
}  // namespace qv::rtc::control

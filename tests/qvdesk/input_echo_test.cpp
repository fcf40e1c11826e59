#include "qvdesk/input_echo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qv::desk {
namespace {

constexpr uint64_t kShift = 16;

// One key event; a press unless stated otherwise.
struct Press {
  uint64_t key_code;
  bool down = true;
};

// Down and up, as a browser sends a tap of the key.
std::vector<Press> Tap(std::initializer_list<uint64_t> key_codes) {
  std::vector<Press> presses;
  for (uint64_t code : key_codes) {
    presses.push_back({code, true});
    presses.push_back({code, false});
  }
  return presses;
}

// Appends the parts in the order given, which is how a case places taps inside or outside a held
// shift.
std::vector<Press> Join(std::initializer_list<std::vector<Press>> parts) {
  std::vector<Press> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(TextFieldTest, TypesWhatAUsKeyboardWould) {
  struct Case {
    const char* name;
    std::vector<Press> presses;
    std::string text;
  };
  // Kept apart from Tap so that a case can hold shift over several keys. Where no shift_up
  // follows, it stays down to the end of the case.
  const std::vector<Press> shift_down = {{kShift, true}};
  const std::vector<Press> shift_up = {{kShift, false}};
  const Case cases[] = {
      {"letters are lower case", Tap({72, 73}), "hi"},
      {"digits and space", Tap({49, 32, 48}), "1 0"},
      {"shift gives capitals until released", Join({shift_down, Tap({72}), shift_up, Tap({73})}),
       "Hi"},
      {"shifted digits", Join({shift_down, Tap({49, 50, 51, 56, 57, 48})}), "!@#*()"},
      {"punctuation, plain and shifted",
       Join({Tap({186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222}), shift_down,
             Tap({186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222})}),
       ";=,-./`[\\]':+<_>?~{|}\""},
      {"firefox's own codes for ; = -", Tap({59, 61, 173}), ";=-"},
      {"numeric keypad ignores shift", Join({shift_down, Tap({96, 105, 106, 107, 109, 110, 111})}),
       "09*+-./"},
      {"repeated key-downs of a held key each type", {{65}, {65}, {65}, {65, false}}, "aaa"},
      {"key-ups alone type nothing", {{65, false}, {66, false}}, ""},
      {"keys without a character are ignored", Tap({17, 18, 20, 27, 37, 46, 91, 112, 229}), ""},
      {"backspace takes back the newest", Tap({65, 66, 8, 67}), "ac"},
      {"backspace on an empty field", Tap({8, 8, 65}), "a"},
      {"enter empties the line", Tap({65, 66, 13, 67}), "c"},
      // A key code is 64 bits wide; one that only matches in its low bits is not that key.
      {"key codes beyond a byte", Tap({(uint64_t{1} << 32) + 65, 256 + 65, 0}), ""},
      {"shift held while enter and backspace", Join({shift_down, Tap({65, 13, 66, 8, 67})}), "C"},
  };
  for (const Case& c : cases) {
    // A new field for each case, so that neither text nor a shift left down reaches the next one.
    TextField field;
    for (const Press& p : c.presses) field.Key(p.key_code, p.down);
    EXPECT_EQ(field.text(), c.text) << c.name;
  }
}

// The character the agent passes on wins over the key code's US meaning: an "H" with no Shift, a
// French keyboard's "@" on the 0 key, text that no key made (key code 0).
TEST(TextFieldTest, APressWithTextTypesThatCharacter) {
  TextField field;
  field.Key(72, true, "H");
  field.Key(72, false, "H");
  field.Key(48, true, "@");
  field.Key(0, true, "\xc3\xa9");  // é, which the field shows as '?'
  field.Key(0, false, "\xc3\xa9");
  field.Key(0, true, "\x07");  // a control character types nothing
  field.Key(0, true, "ab");    // nor does more than one character
  field.Key(kShift, true);
  field.Key(49, true, "1");  // a held Shift changes nothing the text says
  EXPECT_EQ(field.text(), "H@?1");
}

TEST(TextFieldTest, KeepsTheNewestCharactersWhenFull) {
  TextField field;
  std::string typed;
  // The count must not be below kTypedChars, or the unsigned subtraction in the expected text
  // would wrap.
  for (int i = 0; i < 45; ++i) {
    // Letter key codes equal the ASCII capitals, while the text without shift is lower case; after
    // 26 keys the alphabet starts again.
    uint64_t code = 'A' + i % 26;
    field.Key(code, true);
    typed += static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(field.text(), typed.substr(typed.size() - kTypedChars));
  // Code 8 is backspace. It removes the newest character only, and those pushed out earlier do not
  // come back, so the "z" fills the field to its limit again and the oldest character stays.
  field.Key(8, true);
  field.Key('Z', true);
  EXPECT_EQ(field.text(), typed.substr(typed.size() - kTypedChars, kTypedChars - 1) + "z");
}

// A notch is 120. Four turns of 40 make 160, so one notch with 40 left over, and 360 then -240
// leaves one notch with direction -1. A single -40 sets the direction though no notch is complete.
// At the ends of the 64-bit range the sum stops instead of wrapping: after kMax twice, -120 counts
// down from kMax.
TEST(WheelTest, CountsNotchesAndTheLastDirection) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::vector<int64_t> turns;
    int64_t notches;
    int direction;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{120, 120, 120}, 3, 1},
      {{360, -240}, 1, -1},
      {{-120, -120}, -2, -1},
      {{40, 40, 40, 40}, 1, 1},  // finer than a notch: whole notches once they add up
      {{-40}, 0, -1},
      {{120, 0}, 1, 1},  // no turn keeps the last direction
      {{kMax, 120}, kMax / 120, 1},
      {{kMin, -120, -120}, kMin / 120, -1},
      {{kMax, kMax, -120}, (kMax - 120) / 120, -1},
  };
  for (const Case& c : cases) {
    Wheel wheel;
    for (int64_t amount : c.turns) wheel.Turn(amount);
    // The turns are printed with a failure, as the cases have no names.
    EXPECT_EQ(wheel.notches(), c.notches) << ::testing::PrintToString(c.turns);
    EXPECT_EQ(wheel.direction(), c.direction) << ::testing::PrintToString(c.turns);
  }
}

}  // namespace
}  // namespace qv::desk

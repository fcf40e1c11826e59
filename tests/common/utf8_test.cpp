#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(Utf8Test, SplitsWellFormedTextIntoItsCharacters) {
  auto split = SplitUtf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");  // a é € 😀
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 4u);
  EXPECT_EQ((*split)[0].value, U'a');
  EXPECT_EQ((*split)[1].value, U'\u00e9');
  EXPECT_EQ((*split)[1].bytes, "\xc3\xa9");
  EXPECT_EQ((*split)[2].value, U'\u20ac');
  EXPECT_EQ((*split)[3].value, U'\U0001f600');
  EXPECT_EQ((*split)[3].bytes.size(), 4u);
  EXPECT_TRUE(SplitUtf8("")->empty());
}

TEST(Utf8Test, SingleCodePointTakesExactlyOneCharacter) {
  EXPECT_EQ(SingleCodePoint("@"), U'@');
  EXPECT_EQ(SingleCodePoint("\xe6\x97\xa5"), U'\u65e5');  // 日
  EXPECT_FALSE(SingleCodePoint(""));
  EXPECT_FALSE(SingleCodePoint("ab"));
  EXPECT_FALSE(SingleCodePoint("Enter"));
  EXPECT_FALSE(SingleCodePoint("e\xcc\x81"));  // e and a combining accent: two code points
}

TEST(Utf8Test, ControlCharactersAreC0DelAndC1) {
  EXPECT_TRUE(IsControlCharacter(U'\n'));
  EXPECT_TRUE(IsControlCharacter(0x7f));
  EXPECT_TRUE(IsControlCharacter(0x85));
  EXPECT_FALSE(IsControlCharacter(U' '));
  EXPECT_FALSE(IsControlCharacter(0xa0));
}

// The check and the splitter agree on every text, and nothing ill-formed is one character.
TEST(Utf8Test, TellsWellFormedTextFromIllFormed) {
  struct Case {
    const char* what;
    std::string_view text;
    bool well_formed;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII with controls", std::string_view("a\0b\n", 4), true},
      {"two, three and four bytes", "é€🙂", true},
      {"the last character, U+10FFFF", "\xf4\x8f\xbf\xbf", true},
      {"a stray continuation byte", "\x80", false},
      {"a lead byte at the end", "a\xc3", false},
      {"a lead byte alone", "\xc3", false},
      {"three bytes cut short", "\xe2\x82", false},
      {"a lead byte followed by no continuation", "a\xc3(", false},
      {"a byte that is never UTF-8", "\xff", false},
      {"a lead byte before ASCII", "\xe2(a", false},
      {"an overlong slash", "\xc0\xaf", false},
      {"an overlong three-byte form", "\xe0\x80\xaf", false},
      {"a surrogate", "\xed\xbf\xbf", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"a five-byte lead", "\xf8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWellFormedUtf8(c.text), c.well_formed) << c.what;
    EXPECT_EQ(SplitUtf8(c.text).has_value(), c.well_formed) << c.what;
    if (!c.well_formed) {
      EXPECT_FALSE(SingleCodePoint(c.text)) << c.what;
    }
  }
}

TEST(Utf8Test, CutsFallBetweenCharacters) {
  const std::string_view text = "a€🙂";  // bytes: a | E2 82 AC | F0 9F 99 82
  struct Case {
    size_t at_most;
    size_t cut;
  };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {5, 4}, {7, 4}, {8, 8}, {99, 8}};
  for (const Case& c : cases) EXPECT_EQ(Utf8CutBefore(text, c.at_most), c.cut) << c.at_most;
}

}  // namespace
}  // namespace qv

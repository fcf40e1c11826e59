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

TEST(Utf8Test, RefusesIllFormedText) {
  const char* cases[] = {
      "\x80",              // a continuation byte alone
      "\xc3",              // cut short
      "\xe2\x82",          // cut short
      "\xc0\xaf",          // overlong '/'
      "\xe0\x80\xaf",      // overlong '/'
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xff",
      "a\xc3(",  // a lead byte followed by no continuation
  };
  for (const char* text : cases) {
    EXPECT_FALSE(SplitUtf8(text)) << ::testing::PrintToString(std::string(text));
    EXPECT_FALSE(SingleCodePoint(text)) << ::testing::PrintToString(std::string(text));
  }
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

}  // namespace
}  // namespace qv

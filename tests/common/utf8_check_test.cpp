#include "common/utf8_check.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Utf8CheckTest, TellsWellFormedTextFromIllFormed) {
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
      {"a lead byte before ASCII", "\xe2(a", false},
      {"an overlong slash", "\xc0\xaf", false},
      {"an overlong three-byte form", "\xe0\x80\xaf", false},
      {"a surrogate", "\xed\xbf\xbf", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"a five-byte lead", "\xf8\x88\x80\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWellFormedUtf8(c.text), c.well_formed) << c.what;
}

TEST(Utf8CheckTest, CutsFallBetweenCharacters) {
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

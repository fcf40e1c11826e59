// Splitting UTF-8 text into its characters (Unicode code points). Text from the browser and from
// the input ring is untrusted: anything that is not well-formed UTF-8 (a stray continuation byte,
// a sequence cut short, an overlong form, a surrogate, a value above U+10FFFF) is refused whole.
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace qv {

struct CodePoint {
  char32_t value;
  std::string_view bytes;  // the character's own bytes inside the text split
};

// The characters of text in order; none when it is not well-formed UTF-8.
std::optional<std::vector<CodePoint>> SplitUtf8(std::string_view text);

// The one character text holds; none for text of no character, of more than one, or ill-formed.
std::optional<char32_t> SingleCodePoint(std::string_view text);

// Whether text is well-formed UTF-8, without allocating (for texts of a megabyte).
bool IsWellFormedUtf8(std::string_view text);

// The largest cut at or below at_most that falls between two characters of well-formed text
// (never inside one character's bytes); text.size() when at_most reaches its end.
size_t Utf8CutBefore(std::string_view text, size_t at_most);

// A C0 or C1 control character or DEL: a character that types nothing visible.
constexpr bool IsControlCharacter(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

}  // namespace qv

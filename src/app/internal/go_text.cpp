/*
 * Parses numbers and booleans from text and quotes strings. ParseInt strips the sign and leaves
 * the rest to ParseUint, which takes off the base prefix, accumulates digits and skips
 * underscores. Underscore placement is judged only afterwards, by a second pass over the text with
 * its prefix still on. Failures come back as one of two fixed error texts, and no partial value is
 * returned.
 */
#include "app/internal/go_text.h"

#include <limits>

#include "common/strings.h"

namespace qv::app::internal {
namespace {

// Setting bit 0x20 maps 'X' to 'x' but also changes other characters, so the result is only good
// for comparing with letters. No non-letter lands between 'a' and 'z'.
char Lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores may only separate digits, or follow a base prefix, and never end the number.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  size_t i = 0;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which admits "0x_1f"; "1__2" and "_1" still fail.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Splits off the base prefix: "0x1f" is base 16 over "1f", "017" base 8 over "17".
unsigned TakeBase(std::string_view& digits) {
  // Reads the first character, so the caller must rule out empty text.
  if (digits[0] != '0') return 10;
  // A bare "0x" is too short for a prefix: it is taken as octal "x", and ParseUint refuses the x
  // as a digit.
  if (digits.size() >= 3) {
    switch (Lower(digits[1])) {
      case 'b':
        digits.remove_prefix(2);
        return 2;
      case 'o':
        digits.remove_prefix(2);
        return 8;
      case 'x':
        digits.remove_prefix(2);
        return 16;
      default:
        break;
    }
  }
  // For "0" this leaves no digits, and ParseUint's loop then yields 0.
  digits.remove_prefix(1);
  return 8;
}

}  // namespace

std::expected<uint64_t, TextError> ParseUint(std::string_view text) {
  if (text.empty()) return std::unexpected(kParseError);
  std::string_view digits = text;
  const unsigned base = TakeBase(digits);
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  bool underscores = false;
  for (char c : digits) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = static_cast<unsigned>(Lower(c) - 'a') + 10;
    } else {
      return std::unexpected(kParseError);
    }
    if (d >= base) return std::unexpected(kParseError);
    // Tests before multiplying, since the product would wrap silently. In base 10 with n at
    // 1844674407370955161, a next digit of 5 gives exactly the maximum, while 6 lowers the
    // quotient to 1844674407370955160 and is refused.
    if (n > (kMax - d) / base) return std::unexpected(kRangeError);
    n = n * base + d;
  }
  if (underscores && !UnderscoresOk(text)) return std::unexpected(kParseError);
  return n;
}

std::expected<int64_t, TextError> ParseInt(std::string_view text) {
  if (text.empty()) return std::unexpected(kParseError);
  bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') text.remove_prefix(1);
  // ParseUint accepts no sign, so "+-5" is a parse error, as is a lone "-", which arrives there
  // empty.
  auto magnitude = ParseUint(text);
  if (!magnitude) return std::unexpected(magnitude.error());
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  if (*magnitude > kLimit || (!negative && *magnitude == kLimit)) {
    return std::unexpected(kRangeError);
  }
  // The subtraction is unsigned because negating 2^63 as int64_t would overflow. Here 2^63 maps to
  // itself and converts to INT64_MIN; 5 becomes 2^64 - 5 and converts to -5.
  if (negative) return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

std::expected<bool, TextError> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return std::unexpected(kParseError);
}

std::string Quote(std::string_view text) {
  std::string quoted = "\"";
  // Unsigned, so bytes from 0x80 up do not turn negative and pass the control-byte test; UTF-8
  // text is copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\a':
        quoted += "\\a";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\v':
        quoted += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          quoted += Sprintf("\\x%02x", c);
        } else {
          quoted.push_back(static_cast<char>(c));
        }
    }
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace qv::app::internal

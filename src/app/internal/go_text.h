// The text conventions of Go's strconv that the option parser's values and messages follow:
// integers with base prefixes and digit-separating underscores, booleans in their accepted
// spellings, and quoted strings. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::app::internal {

// The reason a number or bool was refused: "parse error" or "value out of range".
using TextError = std::string_view;
inline constexpr TextError kParseError = "parse error";
inline constexpr TextError kRangeError = "value out of range";

// Decimal, 0x/0X hex, 0o/0O or leading-0 octal, 0b/0B binary; "_" only between digits.
[[nodiscard]] std::expected<uint64_t, TextError> ParseUint(std::string_view text);
// As ParseUint, after an optional "+" or "-".
[[nodiscard]] std::expected<int64_t, TextError> ParseInt(std::string_view text);
// 1 t T TRUE true True, 0 f F FALSE false False.
[[nodiscard]] std::expected<bool, TextError> ParseBool(std::string_view text);

// The text in double quotes, with quotes, backslashes and control bytes escaped.
std::string Quote(std::string_view text);

}  // namespace qv::app::internal

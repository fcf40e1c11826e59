// Checking text that arrives from another process or the network before it is handed on as
// UTF-8 (clipboard text): well-formed means no stray continuation byte, no sequence cut short, no
// overlong form, no surrogate and nothing above U+10FFFF. Without allocation, for texts of a
// megabyte. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

bool IsWellFormedUtf8(std::string_view text);

// The largest cut at or below at_most that falls between two characters of well-formed text
// (never inside one character's bytes); text.size() when at_most reaches its end.
size_t Utf8CutBefore(std::string_view text, size_t at_most);

}  // namespace qv

#include "common/utf8.h"

#include <cstdint>

namespace qv {
namespace {

// The character starting at text[at], with its length; none when the bytes there are not one
// well-formed UTF-8 sequence.
std::optional<CodePoint> DecodeAt(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  if (lead < 0x80) return CodePoint{lead, text.substr(at, 1)};
  size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;  // below it the form is overlong
  if ((lead & 0xe0) == 0xc0) {
    length = 2, value = lead & 0x1f, smallest = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3, value = lead & 0x0f, smallest = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xc0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
    return std::nullopt;
  }
  return CodePoint{value, text.substr(at, length)};
}

}  // namespace

std::optional<std::vector<CodePoint>> SplitUtf8(std::string_view text) {
  std::vector<CodePoint> characters;
  for (size_t at = 0; at < text.size();) {
    std::optional<CodePoint> next = DecodeAt(text, at);
    if (!next) return std::nullopt;
    characters.push_back(*next);
    at += next->bytes.size();
  }
  return characters;
}

bool IsWellFormedUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    std::optional<CodePoint> next = DecodeAt(text, at);
    if (!next) return false;
    at += next->bytes.size();
  }
  return true;
}

size_t Utf8CutBefore(std::string_view text, size_t at_most) {
  if (at_most >= text.size()) return text.size();
  size_t cut = at_most;
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xc0) == 0x80) --cut;
  return cut;
}

std::optional<char32_t> SingleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::optional<CodePoint> first = DecodeAt(text, 0);
  if (!first || first->bytes.size() != text.size()) return std::nullopt;
  return first->value;
}

}  // namespace qv

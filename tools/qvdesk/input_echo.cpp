#include "qvdesk/input_echo.h"

#include <cstring>
#include <limits>

#include "common/utf8.h"

namespace qv::desk {
namespace {

constexpr uint64_t kBackspace = 8;
constexpr uint64_t kEnter = 13;
constexpr uint64_t kShift = 16;

struct Punctuation {
  uint64_t key_code;
  char plain;
  char shifted;
};

// Firefox gives ';', '=' and '-' codes of their own (59, 61, 173); the numeric keypad types the
// same with or without Shift.
constexpr Punctuation kPunctuation[] = {
    {32, ' ', ' '},  {59, ';', ':'},  {61, '=', '+'},   {106, '*', '*'}, {107, '+', '+'},
    {109, '-', '-'}, {110, '.', '.'}, {111, '/', '/'},  {173, '-', '_'}, {186, ';', ':'},
    {187, '=', '+'}, {188, ',', '<'}, {189, '-', '_'},  {190, '.', '>'}, {191, '/', '?'},
    {192, '`', '~'}, {219, '[', '{'}, {220, '\\', '|'}, {221, ']', '}'}, {222, '\'', '"'},
};

constexpr char kShiftedDigits[] = ")!@#$%^&*(";

}  // namespace

std::optional<char> KeyCodeChar(uint64_t key_code, bool shift) {
  if (key_code >= 'A' && key_code <= 'Z') {
    auto letter = static_cast<char>(key_code);
    return shift ? letter : static_cast<char>(letter - 'A' + 'a');
  }
  if (key_code >= '0' && key_code <= '9') {
    return shift ? kShiftedDigits[key_code - '0'] : static_cast<char>(key_code);
  }
  // Keypad digits ignore Shift: 96 gives '0' and 105 gives '9'.
  if (key_code >= 96 && key_code <= 105) return static_cast<char>('0' + (key_code - 96));
  for (const Punctuation& p : kPunctuation) {
    if (p.key_code == key_code) return shift ? p.shifted : p.plain;
  }
  return std::nullopt;
}

void TextField::Key(uint64_t key_code, bool down, std::string_view text) {
  if (key_code == kShift) {
    shift_ = down;
    return;
  }
  if (!down) return;
  if (!text.empty()) {
    std::optional<char32_t> c = SingleCodePoint(text);
    if (c && !IsControlCharacter(*c)) Type(*c < 0x80 ? static_cast<char>(*c) : '?');
    return;
  }
  if (key_code == kBackspace) {
    if (length_ > 0) --length_;
    return;
  }
  if (key_code == kEnter) {
    length_ = 0;
    return;
  }
  if (std::optional<char> c = KeyCodeChar(key_code, shift_)) Type(*c);
}

void TextField::Type(char c) {
  if (length_ == chars_.size()) {
    std::memmove(chars_.data(), chars_.data() + 1, chars_.size() - 1);
    --length_;
  }
  chars_[length_++] = c;
}

void Wheel::Turn(int64_t amount) {
  if (amount != 0) direction_ = amount > 0 ? 1 : -1;
  // On overflow the builtin has already stored the wrapped sum, so the limit in the turn's
  // direction replaces it.
  if (__builtin_add_overflow(total_, amount, &total_)) {
    total_ = amount > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
}

}  // namespace qv::desk

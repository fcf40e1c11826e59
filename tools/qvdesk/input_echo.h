// What the scene shows of the keyboard and the wheel, so that a viewer sees their input arrive:
// a one-line text field typed into by key-down events (the character a press carries, else its
// browser key code on a US layout) and the accumulated turns of the wheel and of the horizontal
// wheel. Plain values: the input reader updates its own copy and hands it to the frame thread
// through the DeskState.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::desk {

inline constexpr size_t kTypedChars = 40;
inline constexpr int64_t kWheelNotch = 120;  // the wheel amount of one notch

// The character a key types on a US layout with Shift up or held, none for a key that types
// nothing (modifiers, arrows, function keys, Backspace, Enter).
std::optional<char> KeyCodeChar(uint64_t key_code, bool shift);

// Keeps the last kTypedChars characters typed. Backspace (8) takes back the newest, Enter (13)
// empties the line; Shift (16) is followed between its own down and up events. A press that
// carries text (UTF-8, from the input ring) types that character instead of its key code's; the
// field holds ASCII, and shows any other character as '?', as the scene's font would.
class TextField {
 public:
  void Key(uint64_t key_code, bool down, std::string_view text = {});

  std::string_view text() const { return {chars_.data(), length_}; }

 private:
  void Type(char c);

  std::array<char, kTypedChars> chars_{};
  size_t length_ = 0;
  bool shift_ = false;
};

class Wheel {
 public:
  // amount as the input ring carries it: kWheelNotch per notch, positive away from the user (to
  // the right for the horizontal wheel).
  void Turn(int64_t amount);

  // Whole notches so far, up (right) positive; the sum saturates rather than wrapping.
  int64_t notches() const { return total_ / kWheelNotch; }
  // Of the last turn that had a direction: 1 up (right), -1 down (left), 0 before any.
  int direction() const { return direction_; }

 private:
  int64_t total_ = 0;
  int direction_ = 0;
};

struct InputEcho {
  TextField typed;
  Wheel wheel;
  Wheel sideways;  // the horizontal wheel
};

}  // namespace qv::desk

// What one control channel holds pressed at the desk: the keys it pressed (by the browser's key
// code, with the text the press carried and the modifier the key is) and the mouse buttons (by
// the browser's button number). The channel's controller keeps it from the events it writes, so
// that when the channel goes it can release at the desk whatever the viewer left down.
//
// Thread-safety: all methods are safe from any thread (the channel's handler thread presses and
// releases, the connection's closing thread takes what is left).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv::rtc::control {

enum class Modifier { kNone, kControl, kAlt, kMeta, kAltGraph };

// The modifiers held down at the moment.
struct Modifiers {
  bool control = false;
  bool alt = false;
  bool meta = false;
  bool altGraph = false;
};

class HeldInput {
 public:
  // Enough for every key of any keyboard at once; presses beyond are written but not remembered.
  static constexpr size_t kMaxKeys = 128;
  static constexpr size_t kMaxButtons = 16;

  // A repeated press (key repeat) replaces the first.
  void PressKey(int64_t keyCode, Modifier modifier, std::string text);
  // The text the key's press carried; empty for a key that is not held.
  std::string ReleaseKey(int64_t keyCode);
  void PressButton(int64_t button);
  void ReleaseButton(int64_t button);

  Modifiers HeldModifiers() const;

  struct Left {
    std::vector<std::pair<int64_t, std::string>> keys;  // key code, text of its press
    std::vector<int64_t> buttons;
  };
  // Everything still held, which is forgotten.
  Left TakeAll();

 private:
  struct Key {
    Modifier modifier;
    std::string text;
  };

  mutable std::mutex heldMu_;
  std::map<int64_t, Key> keys_;  // guarded by heldMu_
  std::set<int64_t> buttons_;    // guarded by heldMu_
};

}  // namespace qv::rtc::control

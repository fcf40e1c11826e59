// Types the characters that the agent's key events carry, whatever the browser's layout: the
// character's keysym (char_keysym.h) on the key that has it at level 1 or 2 of the X keymap, with
// Shift pressed or released for the moment as that level needs, whatever the viewer holds; a
// keysym the keymap lacks goes on a spare key for a while (spare_keys.h). Control, Alt and AltGr
// that the viewer holds (Windows' AltGr is Control+Alt) are released around the press and pressed
// again after it, so that the application sees the bare character. The release of such a key
// releases the X key its press pressed, remembered per browser key code (per character for the
// key code 0 of typed text).
// Not thread-safe: the input reader's thread only, on the input's own display connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qvdesk/x11/keymap.h"
#include "qvdesk/x11/spare_keys.h"

struct _XDisplay;

namespace qv::desk::x11 {

class TextTyper {
 public:
  // Reads the keymap once for its empty key codes.
  explicit TextTyper(_XDisplay* display);

  // Presses the key of text's one character; false when text is not one printable character or
  // no key can type it.
  bool Press(uint64_t key_code, std::string_view text);
  // Releases what the press of key_code (for key code 0: of text) pressed; false when none did.
  bool Release(uint64_t key_code, std::string_view text);
  // Gives spares that typed nothing for a while back their empty mapping.
  void Tidy(SpareKeys::Clock::time_point now);

 private:
  using PressId = std::pair<uint64_t, std::string>;
  static PressId IdOf(uint64_t key_code, std::string_view text);

  // Where the keysym is typed: a key of the keymap and its level, or a spare (any level).
  struct Target {
    unsigned code;
    std::optional<bool> shift;  // none: the level does not matter
  };
  std::optional<Target> Locate(const Keymap& map, uint32_t keysym);
  void PressWithModifiersAsNeeded(const Keymap& map, const Target& target, bool caps);
  void Fake(unsigned code, bool down);

  _XDisplay* const display_;
  SpareKeys spares_;
  std::map<PressId, unsigned> pressed_;  // X key code; at most kMaxPressed entries
};

}  // namespace qv::desk::x11

// The X server's key mapping as the core protocol gives it (keysyms per key code, level 1 at
// index 0, level 2 with Shift at index 1), and where a keysym is typed without AltGr: on which
// key, and whether with Shift. Plain values; the caller fetches the mapping.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qv::desk::x11 {

struct Keymap {
  unsigned min_code = 0;
  unsigned per_code = 0;       // keysyms per key code
  std::vector<uint32_t> syms;  // per_code entries for each code from min_code on; 0 is none

  unsigned max_code() const {
    return per_code == 0 ? min_code : min_code + static_cast<unsigned>(syms.size() / per_code) - 1;
  }
  uint32_t At(unsigned code, unsigned index) const;
  // Key codes with no keysym at all: free to carry one for a while.
  std::vector<unsigned> EmptyCodes() const;
};

struct KeyPlace {
  unsigned code;
  bool shift;  // level 2
};

// The lowest key code with keysym at level 1, else the lowest with it at level 2; codes in
// skip are passed over.
std::optional<KeyPlace> FindKey(const Keymap& map, uint32_t keysym,
                                const std::vector<unsigned>& skip = {});

}  // namespace qv::desk::x11

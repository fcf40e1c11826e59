#include "qvdesk/x11/keymap.h"

#include <algorithm>

namespace qv::desk::x11 {

uint32_t Keymap::At(unsigned code, unsigned index) const {
  if (code < min_code || index >= per_code) return 0;
  const size_t at = static_cast<size_t>(code - min_code) * per_code + index;
  return at < syms.size() ? syms[at] : 0;
}

std::vector<unsigned> Keymap::EmptyCodes() const {
  std::vector<unsigned> empty;
  if (per_code == 0) return empty;
  for (unsigned code = min_code; code <= max_code(); ++code) {
    bool none = true;
    for (unsigned i = 0; i < per_code && none; ++i) none = At(code, i) == 0;
    if (none) empty.push_back(code);
  }
  return empty;
}

std::optional<KeyPlace> FindKey(const Keymap& map, uint32_t keysym,
                                const std::vector<unsigned>& skip) {
  if (keysym == 0 || map.per_code == 0) return std::nullopt;
  for (unsigned index : {0u, 1u}) {
    for (unsigned code = map.min_code; code <= map.max_code(); ++code) {
      if (map.At(code, index) != keysym) continue;
      if (std::find(skip.begin(), skip.end(), code) != skip.end()) continue;
      return KeyPlace{code, index == 1};
    }
  }
  return std::nullopt;
}

}  // namespace qv::desk::x11

#include "qvdesk/x11/char_keysym.h"

#include <xkbcommon/xkbcommon.h>

namespace qv::desk::x11 {

// libxkbcommon knows X's whole table of named keysyms and prefers them to the Unicode ones, as
// keymaps name their keys by them.
uint32_t CharacterKeySym(char32_t c) { return xkb_utf32_to_keysym(static_cast<uint32_t>(c)); }

}  // namespace qv::desk::x11

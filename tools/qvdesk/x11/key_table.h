// The browser's key codes (KeyboardEvent.keyCode on a US layout) as X keysyms of the key's
// unshifted meaning: the X server applies Shift, Caps Lock and Num Lock itself, as it does for a
// real keyboard, since the viewer sends the modifier keys as keys of their own. Stateless.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::desk::x11 {

// None for a code no key of a US keyboard sends.
std::optional<uint32_t> BrowserKeySym(uint64_t key_code);

}  // namespace qv::desk::x11

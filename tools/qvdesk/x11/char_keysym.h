// The X keysym of a character, for typing text that the agent passes on: a Latin-1 character's
// keysym is its code point, other characters have the named keysym X gives them where it has one
// (EuroSign, the Latin-2 to Latin-9 letters, Greek, Cyrillic, kana...), and any other character
// the Unicode keysym 0x01000000 + code point. Stateless.
#pragma once

#include <cstdint>

namespace qv::desk::x11 {

uint32_t CharacterKeySym(char32_t c);

}  // namespace qv::desk::x11

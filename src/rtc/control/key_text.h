// Which keys type a character: the browser names the character a key press made in its "key"
// (one character, or a name such as "Enter" or "Shift"), whatever the viewer's layout, and the
// desk types that character when the agent passes it on. A key held with Control, Alt or Meta is
// a shortcut, and goes to the desk by its key code alone, so that Control+a stays Control+a.
// AltGr makes characters: browsers report it as the "AltGraph" key (key code 225), or, on
// Windows, as Control and Alt held together; with Control and Alt, an ASCII letter or digit is
// still a shortcut (Control+Alt+T), anything else is the AltGr character (@, €, ą).
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtc/control/held_input.h"

namespace qv::rtc::control {

// The modifier a key is, by its "key" name, or by its key code when it has none.
Modifier ModifierOf(int64_t keyCode, std::string_view key);

// The text a key press carries to the desk: key when it is one printable character and the
// modifiers held let it type, else empty.
std::string PressText(std::string_view key, const Modifiers& held);

}  // namespace qv::rtc::control

#include "qvdesk/x11/text_typer.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/log.h"
#include "common/utf8.h"
#include "qvdesk/x11/char_keysym.h"
#include "qvdesk/x11/xlib.h"

namespace qv::desk::x11 {
namespace {

// Rotating among several spares keeps each binding in place long after its key's release.
constexpr size_t kSpares = 8;
// More keys than any viewer holds at once; presses beyond are not remembered.
constexpr size_t kMaxPressed = 128;

Keymap FetchKeymap(Display* display) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(display, &min, &max);
  KeySym* syms = XGetKeyboardMapping(display, static_cast<KeyCode>(min), max - min + 1, &per);
  Keymap map{static_cast<unsigned>(min), static_cast<unsigned>(per), {}};
  if (syms) {
    map.syms.assign(syms, syms + static_cast<size_t>(max - min + 1) * static_cast<size_t>(per));
    XFree(syms);
  } else {
    map.per_code = 0;
  }
  return map;
}

std::vector<unsigned> SpareCodes(Display* display) {
  std::vector<unsigned> empty = FetchKeymap(display).EmptyCodes();
  // The highest codes: no real keyboard's key sends them.
  if (empty.size() > kSpares) empty.erase(empty.begin(), empty.end() - kSpares);
  return empty;
}

bool IsShift(uint32_t keysym) { return keysym == XK_Shift_L || keysym == XK_Shift_R; }

// What a shortcut would make of the character: the viewer's Control, Alt or AltGr.
bool IsChordModifier(uint32_t keysym) {
  switch (keysym) {
    case XK_Control_L:
    case XK_Control_R:
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
    case XK_ISO_Level3_Shift:
    case XK_Mode_switch:
      return true;
    default:
      return false;
  }
}

struct HeldModifiers {
  std::vector<unsigned> shift;
  std::vector<unsigned> chord;
};

HeldModifiers Held(Display* display, const Keymap& map) {
  std::array<char, 32> down{};
  XQueryKeymap(display, down.data());
  HeldModifiers held;
  for (unsigned code = map.min_code; code <= map.max_code() && code < 256; ++code) {
    if ((down[code / 8] & (1 << (code % 8))) == 0) continue;
    const uint32_t keysym = map.At(code, 0);
    if (IsShift(keysym)) held.shift.push_back(code);
    if (IsChordModifier(keysym)) held.chord.push_back(code);
  }
  return held;
}

// Caps Lock turns the level of a letter, which a keysym with two cases is.
bool CapsTurns(Display* display, uint32_t keysym) {
  XkbStateRec state{};
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return false;
  if ((state.locked_mods & LockMask) == 0) return false;
  KeySym lower = 0, upper = 0;
  XConvertCase(keysym, &lower, &upper);
  return lower != upper;
}

}  // namespace

TextTyper::TextTyper(Display* display) : display_(display), spares_(SpareCodes(display)) {}

TextTyper::PressId TextTyper::IdOf(uint64_t key_code, std::string_view text) {
  return key_code != 0 ? PressId{key_code, {}} : PressId{0, std::string(text)};
}

bool TextTyper::Press(uint64_t key_code, std::string_view text) {
  std::optional<char32_t> c = SingleCodePoint(text);
  if (!c || IsControlCharacter(*c)) return false;
  (void)Release(key_code, text);  // a key repeat: the earlier press goes first
  const uint32_t keysym = CharacterKeySym(*c);
  const Keymap map = FetchKeymap(display_);
  std::optional<Target> target = Locate(map, keysym);
  if (!target) {
    // Which character, never: it is what the viewer typed.
    log::Printf("✗ [X11] no key to type a character on: every spare key is held");
    return false;
  }
  PressWithModifiersAsNeeded(map, *target, CapsTurns(display_, keysym));
  spares_.Press(target->code);
  if (pressed_.size() < kMaxPressed) pressed_[IdOf(key_code, text)] = target->code;
  return true;
}

bool TextTyper::Release(uint64_t key_code, std::string_view text) {
  auto held = pressed_.find(IdOf(key_code, text));
  if (held == pressed_.end()) return false;
  Fake(held->second, false);
  spares_.Release(held->second);
  pressed_.erase(held);
  return true;
}

void TextTyper::Tidy(SpareKeys::Clock::time_point now) {
  std::vector<unsigned> idle = spares_.TakeIdle(now);
  for (unsigned code : idle) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display_, static_cast<int>(code), 1, &none, 1);
  }
  if (!idle.empty()) XFlush(display_);
}

std::optional<TextTyper::Target> TextTyper::Locate(const Keymap& map, uint32_t keysym) {
  if (std::optional<KeyPlace> place = FindKey(map, keysym, spares_.codes())) {
    return Target{place->code, place->shift};
  }
  std::optional<SpareKeys::Binding> spare = spares_.Bind(keysym, SpareKeys::Clock::now());
  if (!spare) return std::nullopt;
  if (spare->rebind) {
    // Both levels, so that neither Shift nor Caps Lock changes it.
    std::array<KeySym, 2> syms = {keysym, keysym};
    XChangeKeyboardMapping(display_, static_cast<int>(spare->code), 2, syms.data(), 1);
  }
  return Target{spare->code, std::nullopt};
}

void TextTyper::PressWithModifiersAsNeeded(const Keymap& map, const Target& target, bool caps) {
  const HeldModifiers held = Held(display_, map);
  const bool shifted = !held.shift.empty();
  const bool wantShift = target.shift ? *target.shift != caps : shifted;
  const KeyCode shiftKey = XKeysymToKeycode(display_, XK_Shift_L);
  for (unsigned code : held.chord) Fake(code, false);
  if (wantShift && !shifted && shiftKey) Fake(shiftKey, true);
  if (!wantShift) {
    for (unsigned code : held.shift) Fake(code, false);
  }
  Fake(target.code, true);
  if (wantShift && !shifted && shiftKey) Fake(shiftKey, false);
  if (!wantShift) {
    for (unsigned code : held.shift) Fake(code, true);
  }
  for (unsigned code : held.chord) Fake(code, true);
}

void TextTyper::Fake(unsigned code, bool down) {
  XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
}

}  // namespace qv::desk::x11

#include "qvdesk/x11/x_input.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/log.h"
#include "qvdesk/input_echo.h"
#include "qvdesk/x11/key_table.h"
#include "qvdesk/x11/xlib.h"

namespace qv::desk::x11 {
namespace {

constexpr int64_t kMaxNotches = 20;  // per event; a larger amount is a runaway, not a wheel

// More keys than any viewer holds at once; presses beyond are not remembered.
constexpr size_t kMaxHeldKeys = 128;

// X's wheel buttons, as every X toolkit reads them.
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

// The ring's button codes and X's differ in the middle.
unsigned XButton(uint64_t code) {
  switch (code) {
    case 2:
      return 3;
    case 3:
      return 2;
    default:
      return static_cast<unsigned>(code);
  }
}

}  // namespace

Result<std::unique_ptr<XInput>> XInput::Create(const XServer& server, const DeskState& state) {
  QV_ASSIGN_OR_RETURN(auto display, OpenDisplay(server));
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor)) {
    return Fail("the X server has no XTEST extension");
  }
  unsigned num_lock = XkbKeysymToModifiers(display.get(), XK_Num_Lock);
  if (num_lock != 0) XkbLockModifiers(display.get(), XkbUseCoreKbd, num_lock, num_lock);
  XFlush(display.get());
  return std::unique_ptr<XInput>(new XInput(std::move(display), state));
}

void XInput::Inject(const shmem::InputEvent& event) {
  bool down = event.Action == shmem::kActionPress;
  switch (event.EventType) {
    case shmem::kEventMouseMove:
      MoveTo(event.MouseX, event.MouseY);
      break;
    case shmem::kEventMouseButton:
      MoveTo(event.MouseX, event.MouseY);
      if (event.MouseButton >= 1 && event.MouseButton <= 3)
        Button(XButton(event.MouseButton), down);
      break;
    case shmem::kEventWheel:
      MoveTo(event.MouseX, event.MouseY);
      Wheel(static_cast<int64_t>(event.MouseButton), kWheelUp, kWheelDown);
      break;
    case shmem::kEventHorizontalWheel:
      MoveTo(event.MouseX, event.MouseY);
      Wheel(static_cast<int64_t>(event.MouseButton), kWheelRight, kWheelLeft);
      break;
    case shmem::kEventKey:
      if (down || event.Action == shmem::kActionRelease) KeyEvent(event, down);
      break;
    default:
      return;
  }
  XFlush(display_.get());
}

void XInput::MoveTo(int64_t x, int64_t y) {
  FrameSize size = state_.frame_size();
  // A width of 1920 allows 0 to 1919. The inner max keeps the upper bound from falling below 0 for
  // an empty frame, which std::clamp does not allow.
  x = std::clamp<int64_t>(x, 0, std::max<int64_t>(size.width - 1, 0));
  y = std::clamp<int64_t>(y, 0, std::max<int64_t>(size.height - 1, 0));
  if (pointer_ && pointer_->first == x && pointer_->second == y) return;
  pointer_ = {x, y};
  XTestFakeMotionEvent(display_.get(), 0, static_cast<int>(x), static_cast<int>(y), CurrentTime);
}

void XInput::Button(unsigned button, bool down) {
  XTestFakeButtonEvent(display_.get(), button, down ? True : False, CurrentTime);
}

// One press and release of the wheel's button per notch; a part of a notch (a touchpad's small
// turn) still counts as one, or fine scrolling would never scroll.
void XInput::Wheel(int64_t amount, unsigned positive_button, unsigned negative_button) {
  if (amount == 0) return;
  uint64_t magnitude =
      amount > 0 ? static_cast<uint64_t>(amount) : 0 - static_cast<uint64_t>(amount);
  auto notches =
      static_cast<int64_t>(std::clamp<uint64_t>(magnitude / kWheelNotch, 1, kMaxNotches));
  unsigned button = amount > 0 ? positive_button : negative_button;
  for (int64_t n = 0; n < notches; ++n) {
    Button(button, true);
    Button(button, false);
  }
}

void XInput::AfterPoll() { typer_.Tidy(SpareKeys::Clock::now()); }

// A held key's repeats may change path (a modifier pressed or let go meanwhile): the press of
// the other path is released first, so that the key's release leaves nothing down.
void XInput::KeyEvent(const shmem::InputEvent& event, bool down) {
  const std::string_view text(event.Key, strnlen(event.Key, sizeof event.Key));
  const uint64_t code = event.KeyCode;
  if (!down) {
    if (typer_.Release(code, text)) return;
    by_code_.erase(code);
    Key(code, false);
    return;
  }
  if (!text.empty() && by_code_.erase(code) > 0) Key(code, false);
  if (typer_.Press(code, text)) return;
  (void)typer_.Release(code, {});
  if (by_code_.size() < kMaxHeldKeys) by_code_.insert(code);
  Key(code, true);
}

void XInput::Key(uint64_t key_code, bool down) {
  std::optional<uint32_t> keysym = BrowserKeySym(key_code);
  // 0 is never a valid X key code, so it stands for both an unknown browser code and a keysym the
  // keymap lacks.
  KeyCode code = keysym ? XKeysymToKeycode(display_.get(), *keysym) : 0;
  if (code == 0) {
    log::Printf("✗ [X11] key code %llu has no key in the X keymap",
                static_cast<unsigned long long>(key_code));
    return;
  }
  XTestFakeKeyEvent(display_.get(), code, down ? True : False, CurrentTime);
}

}  // namespace qv::desk::x11

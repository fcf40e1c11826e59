// Injects the agent's input into the desk's X server through the XTEST extension, as a real
// pointer and keyboard would: pointer moves inside the frame, buttons (the ring's 1 left,
// 2 right, 3 middle), wheel notches as buttons 4 (up) and 5 (down), the horizontal wheel's as
// buttons 6 (left) and 7 (right), as X clients read them, and keys by keysym
// (key_table.h) on whichever X key code carries that keysym in the server's keymap. Num Lock is
// switched on at start, as the browser's keypad codes are those of the digits.
// A key event that carries the character it types is typed as that character (text_typer.h).
// Not thread-safe: the input reader's thread only (a connection of its own).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "common/error.h"
#include "qvdesk/desk_state.h"
#include "qvdesk/input_sink.h"
#include "qvdesk/x11/display.h"
#include "qvdesk/x11/text_typer.h"

namespace qv::desk::x11 {

class XInput : public InputSink {
 public:
  // state: where the frame size is read, to keep the pointer inside the frame.
  [[nodiscard]] static Result<std::unique_ptr<XInput>> Create(const XServer& server,
                                                              const DeskState& state);
  void Inject(const shmem::InputEvent& event) override;
  void AfterPoll() override;

 private:
  XInput(DisplayPtr display, const DeskState& state)
      : display_(std::move(display)), state_(state), typer_(display_.get()) {}
  void MoveTo(int64_t x, int64_t y);
  void Button(unsigned button, bool down);
  void Wheel(int64_t amount, unsigned positive_button, unsigned negative_button);
  void Key(uint64_t key_code, bool down);
  void KeyEvent(const shmem::InputEvent& event, bool down);

  DisplayPtr display_;
  const DeskState& state_;
  TextTyper typer_;
  std::set<uint64_t> by_code_;  // browser key codes pressed by the key-code path
  // Where the pointer was last sent: a button's or the wheel's own position, when it is the
  // pointer's already, makes no motion event of its own.
  std::optional<std::pair<int64_t, int64_t>> pointer_;
};

}  // namespace qv::desk::x11

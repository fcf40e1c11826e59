// The desk's window manager, as small as the desk needs: every top-level window the application
// maps fills the frame (at the top-left corner, without a border) and gets the keyboard focus,
// and keeps the frame's size whatever it asks for; dialogs (windows transient for another) keep
// their own size, centred. Menus and tooltips (override-redirect) are left alone.
// Not thread-safe: the frame thread's connection only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.h"

struct _XDisplay;
union _XEvent;

namespace qv::desk::x11 {

class WindowKeeper {
 public:
  // Fails when another window manager runs on the display.
  [[nodiscard]] static Result<std::unique_ptr<WindowKeeper>> Create(_XDisplay* display);

  // Takes the events meant for a window manager; false for any other event.
  bool Handle(const _XEvent& event);
  // Sizes every window that fills the frame to the new frame size.
  void Resize(int64_t width, int64_t height);

 private:
  using Window = unsigned long;  // Xlib's XID
  explicit WindowKeeper(_XDisplay* display) : display_(display) {}
  void Map(Window window);
  void Configure(const _XEvent& event);
  bool Fills(Window window) const;
  void Forget(Window window);

  _XDisplay* display_;
  int width_ = 0;
  int height_ = 0;
  std::vector<Window> filling_;  // mapped top-level windows that fill the frame
};

}  // namespace qv::desk::x11

#include "qvdesk/x11/window_keeper.h"

#include <algorithm>

#include "qvdesk/x11/xlib.h"

namespace qv::desk::x11 {
namespace {

// Xlib tells of a refused redirect (another window manager holds it) only through the
// process-wide error handler, which is swapped for the one synchronous request that can fail so.
bool redirect_refused = false;

int NoteRefusal(Display*, XErrorEvent* event) {
  if (event->error_code == BadAccess) redirect_refused = true;
  return 0;
}

}  // namespace

Result<std::unique_ptr<WindowKeeper>> WindowKeeper::Create(Display* display) {
  redirect_refused = false;
  XErrorHandler previous = XSetErrorHandler(NoteRefusal);
  XSelectInput(display, DefaultRootWindow(display),
               SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (redirect_refused) return Fail("another window manager runs on the desk's X server");
  return std::unique_ptr<WindowKeeper>(new WindowKeeper(display));
}

bool WindowKeeper::Handle(const XEvent& event) {
  switch (event.type) {
    case MapRequest:
      Map(event.xmaprequest.window);
      return true;
    case ConfigureRequest:
      Configure(event);
      return true;
    case UnmapNotify:
      Forget(event.xunmap.window);
      return true;
    case DestroyNotify:
      Forget(event.xdestroywindow.window);
      return true;
    default:
      return false;
  }
}

void WindowKeeper::Resize(int64_t width, int64_t height) {
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  for (Window window : filling_) {
    XMoveResizeWindow(display_, window, 0, 0, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_));
  }
}

void WindowKeeper::Map(Window window) {
  Window owner = None;
  XSetWindowBorderWidth(display_, window, 0);
  if (XGetTransientForHint(display_, window, &owner) && owner != None) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    XMoveWindow(display_, window, std::max(0, (width_ - attributes.width) / 2),
                std::max(0, (height_ - attributes.height) / 2));
  } else {
    if (!Fills(window)) filling_.push_back(window);
    XMoveResizeWindow(display_, window, 0, 0, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_));
  }
  XMapRaised(display_, window);
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
}

// A window that fills the frame is told the frame's geometry instead of what it asked for (the
// X server then sends it the ConfigureNotify a window manager owes it); others get their wish.
void WindowKeeper::Configure(const XEvent& event) {
  const XConfigureRequestEvent& request = event.xconfigurerequest;
  XWindowChanges changes{request.x, request.y,     request.width, request.height,
                         0,         request.above, request.detail};
  unsigned long mask = request.value_mask & ~static_cast<unsigned long>(CWBorderWidth);
  if (Fills(request.window)) {
    changes.x = changes.y = 0;
    changes.width = width_;
    changes.height = height_;
    mask |= CWX | CWY | CWWidth | CWHeight;
  }
  XConfigureWindow(display_, request.window, static_cast<unsigned>(mask), &changes);
}

bool WindowKeeper::Fills(Window window) const {
  return std::ranges::find(filling_, window) != filling_.end();
}

void WindowKeeper::Forget(Window window) { std::erase(filling_, window); }

}  // namespace qv::desk::x11

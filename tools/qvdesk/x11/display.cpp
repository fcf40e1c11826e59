/*
 * Opens authenticated connections to an X server and closes them through their owning pointer.
 * Both the error handler and the authorization are global to Xlib, so OpenDisplay installs the
 * first once and guards the second with a lock.
 */
#include "qvdesk/x11/display.h"

#include <mutex>

#include "qvdesk/x11/xlib.h"

#include "common/log.h"

namespace qv::desk::x11 {
namespace {

// Xlib ignores the returned value; its default handler would end the process.
int LogError(Display* display, XErrorEvent* event) {
  char text[128];
  XGetErrorText(display, event->error_code, text, sizeof text);
  log::Printf("✗ [X11] request %u.%u: %s", event->request_code, event->minor_code, text);
  return 0;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

Result<DisplayPtr> OpenDisplay(const XServer& server) {
  static std::once_flag handler_set;
  std::call_once(handler_set, [] { XSetErrorHandler(LogError); });
  // The cookie goes straight to Xlib, so the desk's own environment stays as it was.
  static std::mutex auth_mu;
  // Held until XOpenDisplay returns, so that another thread cannot put its own cookie in between.
  std::lock_guard lock(auth_mu);
  const Cookie& cookie = server.cookie();
  XSetAuthorization(const_cast<char*>(kCookieName), sizeof kCookieName - 1,
                    reinterpret_cast<char*>(const_cast<uint8_t*>(cookie.data())),
                    static_cast<int>(cookie.size()));
  Display* display = XOpenDisplay(server.display().c_str());
  if (display == nullptr) return Fail(Sprintf("connect to X display %s", server.display().c_str()));
  return DisplayPtr(display);
}

}  // namespace qv::desk::x11

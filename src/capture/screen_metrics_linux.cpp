// Linux stand-in for the Windows virtual-screen metrics (SM_CXVIRTUALSCREEN and
// SM_CYVIRTUALSCREEN, falling back to the primary screen): the X11 root window of the default
// screen spans every monitor, so its size is the virtual screen. Without a reachable X server
// (a headless agent, DISPLAY unset) the size is 1920x1080, a common desktop the desk can match.
#include "capture/screen_metrics.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>

namespace qv::capture {
namespace {

constexpr std::pair<int64_t, int64_t> kHeadlessSize{1920, 1080};

std::pair<int64_t, int64_t> X11RootSize() {
  // Xlib keeps process-wide state while a display opens; one opener at a time keeps it sound
  // without requiring XInitThreads from the whole process.
  static std::mutex x11_mu;
  std::lock_guard lock(x11_mu);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return {0, 0};
  int screen = DefaultScreen(display);
  std::pair<int64_t, int64_t> size{DisplayWidth(display, screen), DisplayHeight(display, screen)};
  XCloseDisplay(display);
  return size;
}

}  // namespace

std::pair<int64_t, int64_t> VirtualScreenSize() {
  // Checked first so a headless process never enters Xlib at all.
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return kHeadlessSize;
  auto [width, height] = X11RootSize();
  if (width == 0 || height == 0) return kHeadlessSize;
  return {width, height};
}

}  // namespace qv::capture

// qvdesk_test_client: a small X11 application for the desk's tests. Its window shows the desk's
// frame stamp (qvdesk/stamp.h) in the top-left corner, redrawn with a new counter and time FPS
// times a second (--fps 0: drawn only when exposed, a still window), and a 32-pixel band at its
// right edge shows the cursor named "right_side"; a key press redraws the stamp too (a change that
// input causes, as typing into a still window does). Every event it receives is appended as a line
// to the --events file, flushed at once:
//   pid P | ready W H | focus | size W H | motion X Y | press B X Y | release B X Y |
//   key-down KEYSYM | key-up KEYSYM   (KEYSYM as X names it, with the modifiers applied)
// ("focus": the window got the keyboard's focus.)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvdesk/stamp.h"

namespace {

constexpr int kBand = 32;

struct Options {
  std::string events;
  int fps = 30;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--events") {
      options.events = argv[i + 1];
    } else if (name == "--fps") {
      options.fps = std::atoi(argv[i + 1]);
    } else {
      return false;
    }
  }
  return !options.events.empty() && options.fps >= 0;
}

class Client {
 public:
  Client(Display* display, FILE* log) : display_(display), log_(log) {}

  void Open() {
    int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 640, 480, 0,
                                  BlackPixel(display_, screen), 0x404060);
    XSelectInput(display_, window_,
                 ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask |
                     ButtonReleaseMask | KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XSetWindowAttributes attributes{};
    attributes.cursor = XCreateFontCursor(display_, XC_right_side);
    XFixesSetCursorName(display_, attributes.cursor, "right_side");
    band_ = XCreateWindow(display_, window_, 640 - kBand, 0, kBand, 480, 0, 0, InputOnly,
                          CopyFromParent, CWCursor, &attributes);
    XMapWindow(display_, band_);
    XStoreName(display_, window_, "qvdesk test client");
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    pixels_.resize(qv::desk::kStampWidth * qv::desk::kStampHeight * 4);
    image_ = XCreateImage(display_, DefaultVisual(display_, screen), 24, ZPixmap, 0,
                          reinterpret_cast<char*>(pixels_.data()), qv::desk::kStampWidth,
                          qv::desk::kStampHeight, 32, qv::desk::kStampWidth * 4);
    XMapWindow(display_, window_);
    XFlush(display_);
  }

  void DrawStamp() {
    qv::desk::EncodeStamp(pixels_.data(), qv::desk::kStampWidth * 4, qv::desk::kStampWidth,
                          qv::desk::kStampHeight, {frame_++, qv::desk::RealtimeMicros()});
    XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, qv::desk::kStampWidth,
              qv::desk::kStampHeight);
    XFlush(display_);
  }

  void Handle(XEvent& event) {
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) {
          DrawStamp();
          if (!ready_) Log("ready %d %d", width_, height_);
          ready_ = true;
        }
        break;
      case ConfigureNotify:
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_) {
          width_ = event.xconfigure.width;
          height_ = event.xconfigure.height;
          XMoveResizeWindow(display_, band_, width_ - kBand, 0, kBand,
                            static_cast<unsigned>(height_));
          Log("size %d %d", width_, height_);
        }
        break;
      case MotionNotify:
        Log("motion %d %d", event.xmotion.x, event.xmotion.y);
        break;
      case ButtonPress:
      case ButtonRelease:
        Log("%s %u %d %d", event.type == ButtonPress ? "press" : "release", event.xbutton.button,
            event.xbutton.x, event.xbutton.y);
        break;
      case KeyPress:
      case KeyRelease: {
        char text[32];
        KeySym keysym = NoSymbol;
        XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        const char* name = XKeysymToString(keysym);
        // Drawn (and flushed) before the line: the first lookup asks the server for keymap
        // notifications, which a test that types after seeing the line relies on.
        if (event.type == KeyPress) DrawStamp();
        Log("%s %s", event.type == KeyPress ? "key-down" : "key-up", name ? name : "NoSymbol");
        break;
      }
      case FocusIn:
        Log("focus");
        break;
      case MappingNotify:
        // As toolkits do: the desk binds spare keys to characters its keymap lacks. (Xlib asks
        // for these only from its first key lookup on; a change before that is read with the
        // keymap at that lookup.)
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      default:
        break;
    }
  }

  void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vfprintf(log_, format, args);
    va_end(args);
    std::fputc('\n', log_);
    std::fflush(log_);
  }

 private:
  Display* display_;
  FILE* log_;
  Window window_ = 0;
  Window band_ = 0;
  GC gc_ = nullptr;
  XImage* image_ = nullptr;
  std::vector<uint8_t> pixels_;
  uint64_t frame_ = 0;
  int width_ = 640;
  int height_ = 480;
  bool ready_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: qvdesk_test_client --events FILE [--fps N]\n");
    return 2;
  }
  FILE* log = std::fopen(options.events.c_str(), "a");
  Display* display = XOpenDisplay(nullptr);
  if (log == nullptr || display == nullptr) {
    std::fprintf(stderr, "qvdesk_test_client: cannot open the events file or the display\n");
    return 1;
  }
  Client client(display, log);
  client.Log("pid %d", static_cast<int>(getpid()));
  client.Open();
  int fd = ConnectionNumber(display);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      client.Handle(event);
    }
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    timeval interval{0, options.fps > 0 ? 1'000'000 / options.fps : 0};
    int ready = select(fd + 1, &readable, nullptr, nullptr, options.fps > 0 ? &interval : nullptr);
    if (ready == 0) client.DrawStamp();
  }
}

// qvdesk_test_client: a small X11 application for the desk's tests. Its window shows the desk's
// frame stamp (qvdesk/stamp.h) in the top-left corner, redrawn with a new counter and time FPS
// times a second (--fps 0: drawn only when exposed, a still window), and a 32-pixel band at its
// right edge shows the cursor named "right_side"; a key press redraws the stamp too (a change that
// input causes, as typing into a still window does). Every event it receives is appended as a line
// to the --events file, flushed at once:
//   pid P | ready W H | focus | size W H | motion X Y | press B X Y | release B X Y |
//   key-down KEYSYM | key-up KEYSYM   (KEYSYM as X names it, with the modifiers applied)
// ("focus": the window got the keyboard's focus.)
// With --clipboard FILE it is an application with a clipboard too: F8 copies the text of FILE
// (it owns CLIPBOARD and serves UTF8_STRING, incrementally above 256 KiB), Control+V pastes
// (asks for CLIPBOARD as UTF8_STRING, takes an incremental answer too) into FILE.pasted:
//   copy BYTES MICROS | paste BYTES MICROS | paste refused   (MICROS: the wall clock, as the
//   desk's stamp reads it, once the text is on the clipboard or pasted)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qvdesk/stamp.h"

namespace {

constexpr int kBand = 32;

struct Options {
  std::string events;
  std::string clipboard;
  int fps = 30;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--events") {
      options.events = argv[i + 1];
    } else if (name == "--clipboard") {
      options.clipboard = argv[i + 1];
    } else if (name == "--fps") {
      options.fps = std::atoi(argv[i + 1]);
    } else {
      return false;
    }
  }
  return !options.events.empty() && options.fps >= 0;
}

constexpr size_t kPiece = 256 * 1024;

class Client {
 public:
  Client(Display* display, FILE* log, std::string clipboard)
      : display_(display), log_(log), clipboard_file_(std::move(clipboard)) {}

  void Open() {
    int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 640, 480, 0,
                                  BlackPixel(display_, screen), 0x404060);
    XSelectInput(display_, window_,
                 ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask |
                     ButtonReleaseMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                     PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    targets_ = XInternAtom(display_, "TARGETS", False);
    incr_ = XInternAtom(display_, "INCR", False);
    paste_property_ = XInternAtom(display_, "TEST_CLIENT_PASTE", False);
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
        if (event.type == KeyPress && !clipboard_file_.empty()) {
          if (keysym == XK_F8) Copy(event.xkey.time);
          if ((keysym == XK_v || keysym == XK_V) && (event.xkey.state & ControlMask)) {
            Paste(event.xkey.time);
          }
        }
        break;
      }
      case SelectionRequest:
        Serve(event.xselectionrequest);
        break;
      case SelectionNotify:
        Pasted(event.xselection);
        break;
      case PropertyNotify:
        if (event.xproperty.window == window_ && event.xproperty.atom == paste_property_ &&
            event.xproperty.state == PropertyNewValue && pasting_incrementally_) {
          PastedPiece();
        } else if (event.xproperty.window == requestor_ &&
                   event.xproperty.state == PropertyDelete) {
          SendPiece();
        }
        break;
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

  void Copy(Time time) {
    std::ifstream file(clipboard_file_);
    std::stringstream text;
    text << file.rdbuf();
    copied_ = text.str();
    XSetSelectionOwner(display_, clipboard_, window_, time);
    XFlush(display_);
    Log("copy %zu %lld", copied_.size(), static_cast<long long>(qv::desk::RealtimeMicros()));
  }

  void Serve(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property;
    if (request.target == targets_) {
      Atom targets[] = {targets_, utf8_};
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets), 2);
    } else if (request.target != utf8_) {
      reply.property = None;
    } else if (copied_.size() > kPiece) {
      requestor_ = request.requestor;
      requestor_property_ = request.property;
      sent_ = 0;
      XSelectInput(display_, requestor_, PropertyChangeMask);
      long size = static_cast<long>(copied_.size());
      XChangeProperty(display_, requestor_, requestor_property_, incr_, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&size), 1);
    } else {
      XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(copied_.data()),
                      static_cast<int>(copied_.size()));
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // The last piece is empty.
  void SendPiece() {
    size_t length = std::min(kPiece, copied_.size() - sent_);
    XChangeProperty(display_, requestor_, requestor_property_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(copied_.data() + sent_),
                    static_cast<int>(length));
    sent_ += length;
    if (length == 0) requestor_ = 0;
    XFlush(display_);
  }

  void Paste(Time time) {
    pasting_incrementally_ = false;
    pasted_.clear();
    XDeleteProperty(display_, window_, paste_property_);
    XConvertSelection(display_, clipboard_, utf8_, paste_property_, window_, time);
    XFlush(display_);
  }

  // Takes the property's bytes and deletes it; the number of bytes taken.
  size_t TakeProperty(Atom* type) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, paste_property_, 0, 1 << 22, True, AnyPropertyType, type,
                       &format, &items, &after, &data);
    if (data != nullptr && format == 8) pasted_.append(reinterpret_cast<char*>(data), items);
    if (data != nullptr) XFree(data);
    return format == 8 ? items : 0;
  }

  void Pasted(const XSelectionEvent& event) {
    if (event.property == None) {
      Log("paste refused");
      return;
    }
    Atom type = None;
    TakeProperty(&type);
    if (type == incr_) {
      pasting_incrementally_ = true;  // the delete asked for the first piece
      return;
    }
    FinishPaste();
  }

  void PastedPiece() {
    Atom type = None;
    if (TakeProperty(&type) == 0) FinishPaste();
  }

  void FinishPaste() {
    pasting_incrementally_ = false;
    std::ofstream(clipboard_file_ + ".pasted", std::ios::binary | std::ios::trunc) << pasted_;
    Log("paste %zu %lld", pasted_.size(), static_cast<long long>(qv::desk::RealtimeMicros()));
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
  // The clipboard, with --clipboard.
  std::string clipboard_file_;
  Atom clipboard_ = None, utf8_ = None, targets_ = None, incr_ = None, paste_property_ = None;
  std::string copied_;
  Window requestor_ = 0;  // of the incremental answer in progress
  Atom requestor_property_ = None;
  size_t sent_ = 0;
  std::string pasted_;
  bool pasting_incrementally_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: qvdesk_test_client --events FILE [--fps N] [--clipboard FILE]\n");
    return 2;
  }
  FILE* log = std::fopen(options.events.c_str(), "a");
  Display* display = XOpenDisplay(nullptr);
  if (log == nullptr || display == nullptr) {
    std::fprintf(stderr, "qvdesk_test_client: cannot open the events file or the display\n");
    return 1;
  }
  Client client(display, log, options.clipboard);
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

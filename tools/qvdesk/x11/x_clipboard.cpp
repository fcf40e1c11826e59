#include "qvdesk/x11/x_clipboard.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "common/log.h"
#include "common/utf8.h"
#include "qvdesk/x11/xlib.h"
#include "shmem/clipboard_layout.h"

namespace qv::desk::x11 {
namespace {

constexpr size_t kMaxText = shmem::kClipboardMaxBytes;
// Incremental transfers to requestors at once; a newer one ends the oldest (a requestor that
// went away never deletes its property again).
constexpr size_t kMaxTransfers = 4;

// Latin-1 is the first 256 code points: each byte is one character.
std::string Latin1ToUtf8(std::string_view latin1) {
  std::string text;
  text.reserve(latin1.size());
  for (char c : latin1) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80) {
      text += c;
    } else {
      text += static_cast<char>(0xc0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return text;
}

// For well-formed UTF-8: characters beyond Latin-1 become '?'.
std::string Utf8ToLatin1(std::string_view text) {
  std::string latin1;
  latin1.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    auto lead = static_cast<uint8_t>(text[at]);
    size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (length == 2 && lead <= 0xc3) {
      latin1 +=
          static_cast<char>(((lead & 0x1f) << 6) | (static_cast<uint8_t>(text[at + 1]) & 0x3f));
    } else {
      latin1 += length == 1 ? text[at] : '?';
    }
    at += length;
  }
  return latin1;
}

// A property of the desk's window, taken and deleted (which asks an incremental sender for its
// next piece); read up to one byte past the limit, so that a larger text shows as such.
struct TakenProperty {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  std::unique_ptr<unsigned char, int (*)(void*)> data{nullptr, XFree};
};

TakenProperty TakeProperty(Display* display, Window window, Atom property) {
  TakenProperty taken;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, window, property, 0, (kMaxText + 4) / 4 + 1, True, AnyPropertyType,
                     &taken.type, &taken.format, &taken.items, &taken.after, &data);
  taken.data.reset(data);
  return taken;
}

}  // namespace

struct XClipboard::Atoms {
  Atom clipboard, utf8, text, targets, incr, property;
};

// The application's text on its way in: asked for as target, perhaps in pieces.
struct XClipboard::Fetch {
  Atom target = None;
  Time time = CurrentTime;
  bool incremental = false;
  Atom type = None;
  std::string data;
};

// The desk's text on its way out to one requestor, in pieces of chunk_ bytes.
struct XClipboard::Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::string data;
  size_t sent = 0;
};

XClipboard::XClipboard(DisplayPtr display, std::unique_ptr<EventWait> wake, Publish publish)
    : display_(std::move(display)), wake_(std::move(wake)), publish_(std::move(publish)) {}

Result<std::unique_ptr<XClipboard>> XClipboard::Start(const XServer& server, Publish publish) {
  QV_ASSIGN_OR_RETURN(auto display, OpenDisplay(server));
  QV_ASSIGN_OR_RETURN(auto wake, EventWait::Create());
  std::unique_ptr<XClipboard> clipboard(
      new XClipboard(std::move(display), std::move(wake), std::move(publish)));
  QV_RETURN_IF_ERROR(clipboard->Init());
  clipboard->thread_ = std::thread([self = clipboard.get()] { self->Run(); });
  return clipboard;
}

Status XClipboard::Init() {
  Display* display = display_.get();
  int error_base = 0;
  if (!XFixesQueryExtension(display, &fixes_event_, &error_base)) {
    return Fail("the X server has no XFIXES extension");
  }
  atoms_ = std::make_unique<Atoms>(
      Atoms{XInternAtom(display, "CLIPBOARD", False), XInternAtom(display, "UTF8_STRING", False),
            XInternAtom(display, "TEXT", False), XInternAtom(display, "TARGETS", False),
            XInternAtom(display, "INCR", False), XInternAtom(display, "QV_CLIPBOARD", False)});
  Window root = DefaultRootWindow(display);
  window_ = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, window_, PropertyChangeMask);
  XFixesSelectSelectionInput(display, root, atoms_->clipboard, XFixesSetSelectionOwnerNotifyMask);
  // Bytes of one request, less room for the request's own fields.
  long units = XExtendedMaxRequestSize(display);
  if (units == 0) units = XMaxRequestSize(display);
  chunk_ = std::min(kIncrementalChunk, static_cast<size_t>(units) * 4 - 1024);
  XSync(display, False);
  return {};
}

XClipboard::~XClipboard() {
  Stop();
  if (window_ != 0) XDestroyWindow(display_.get(), window_);
  XSync(display_.get(), False);
}

void XClipboard::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  applied_.notify_all();
  stop_.Stop();
  wake_->Notify();
  thread_.join();
}

void XClipboard::Own(std::string text) {
  std::unique_lock lock(mu_);
  offer_ = std::move(text);
  uint64_t mine = ++offered_;
  wake_->Notify();
  applied_.wait(lock, [&] { return owned_count_ >= mine || stopping_; });
}

void XClipboard::Run() {
  while (!stop_.stopped()) {
    TakeOffer();
    HandleEvents();
    wake_->Wait(ConnectionNumber(display_.get()), std::nullopt);
  }
}

// The selections' owner is known to the server once XSetSelectionOwner has been flushed: a
// request that follows from any client sees it.
void XClipboard::TakeOffer() {
  std::optional<std::string> offer;
  uint64_t count = 0;
  {
    std::lock_guard lock(mu_);
    if (!offer_) return;
    offer = std::exchange(offer_, std::nullopt);
    count = offered_;
  }
  Display* display = display_.get();
  owned_ = std::move(offer);
  fetch_.reset();  // an application's older text must not replace the browser's
  XSetSelectionOwner(display, atoms_->clipboard, window_, CurrentTime);
  XSetSelectionOwner(display, XA_PRIMARY, window_, CurrentTime);
  if (XGetSelectionOwner(display, atoms_->clipboard) != window_) {
    log::Printf("✗ [CLIPBOARD] the desk could not take the X clipboard");
  }
  {
    std::lock_guard lock(mu_);
    owned_count_ = count;
  }
  applied_.notify_all();
}

void XClipboard::HandleEvents() {
  Display* display = display_.get();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    Handle(event);
  }
}

void XClipboard::Handle(XEvent& event) {
  if (event.type == fixes_event_ + XFixesSelectionNotify) {
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    // The desk's own taking of the selection is the browser's text: nothing to send back.
    if (notify.selection == atoms_->clipboard && notify.owner != None && notify.owner != window_) {
      StartFetch(notify.selection_timestamp, atoms_->utf8);
    }
    return;
  }
  switch (event.type) {
    case SelectionNotify:
      if (event.xselection.requestor == window_) FetchAnswered(event);
      break;
    case PropertyNotify:
      if (event.xproperty.window == window_) {
        if (event.xproperty.atom == atoms_->property && event.xproperty.state == PropertyNewValue &&
            fetch_ && fetch_->incremental) {
          FetchChunk();
        }
      } else if (event.xproperty.state == PropertyDelete) {
        SendNext(event);
      }
      break;
    case SelectionRequest:
      Answer(event);
      break;
    case SelectionClear:
      if (event.xselectionclear.selection == atoms_->clipboard) owned_.reset();
      break;
    default:
      break;
  }
}

void XClipboard::StartFetch(unsigned long time, unsigned long target) {
  Display* display = display_.get();
  fetch_ = std::make_unique<Fetch>();
  fetch_->target = target;
  fetch_->time = time;
  XDeleteProperty(display, window_, atoms_->property);
  XConvertSelection(display, atoms_->clipboard, target, atoms_->property, window_, time);
  XFlush(display);
}

void XClipboard::AbandonFetch(const char* why) {
  log::Printf("✗ [CLIPBOARD] the application's clipboard is not sent: %s", why);
  fetch_.reset();
}

void XClipboard::FetchAnswered(const XEvent& event) {
  if (!fetch_ || event.xselection.selection != atoms_->clipboard) return;
  if (event.xselection.property == None) {
    if (fetch_->target == atoms_->utf8) {
      StartFetch(fetch_->time, XA_STRING);
    } else {
      AbandonFetch("it holds no text");
    }
    return;
  }
  const auto [type, format, items, after, data] =
      TakeProperty(display_.get(), window_, atoms_->property);
  if (type == atoms_->incr) {
    // What follows comes in pieces; the size announced is a lower bound of the whole.
    long announced = items > 0 && format == 32 ? reinterpret_cast<long*>(data.get())[0] : 0;
    if (announced > static_cast<long>(kMaxText)) {
      return AbandonFetch(Sprintf("%ld bytes, above the limit of 1 MiB", announced).c_str());
    }
    fetch_->incremental = true;  // deleting the property asked for the first piece
    return;
  }
  if (format != 8 || after > 0 || items > kMaxText) {
    return AbandonFetch(format != 8 ? "not text" : "above the limit of 1 MiB");
  }
  fetch_->type = type;
  fetch_->data.assign(reinterpret_cast<char*>(data.get()), items);
  FinishFetch();
}

void XClipboard::FetchChunk() {
  const auto [type, format, items, after, data] =
      TakeProperty(display_.get(), window_, atoms_->property);
  if (format != 8 && items > 0) return AbandonFetch("not text");
  if (items == 0) return FinishFetch();  // an empty piece ends the transfer
  if (fetch_->data.size() + items + after > kMaxText) {
    return AbandonFetch("above the limit of 1 MiB");
  }
  fetch_->type = type;
  fetch_->data.append(reinterpret_cast<char*>(data.get()), items);
}

void XClipboard::FinishFetch() {
  std::unique_ptr<Fetch> fetch = std::move(fetch_);
  std::string text;
  if (fetch->type == XA_STRING) {
    text = Latin1ToUtf8(fetch->data);
    if (text.size() > kMaxText) return AbandonFetch("above the limit of 1 MiB");
  } else if (fetch->type == atoms_->utf8) {
    if (!IsWellFormedUtf8(fetch->data)) return AbandonFetch("not well-formed UTF-8");
    text = std::move(fetch->data);
  } else {
    return AbandonFetch("not text of a known kind");
  }
  publish_(text);
}

void XClipboard::Answer(const XEvent& event) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = request.display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  // An obsolete requestor names no property: the target stands in for it.
  Atom property = request.property == None ? request.target : request.property;
  bool ours = request.selection == atoms_->clipboard || request.selection == XA_PRIMARY;
  reply.property =
      ours && owned_ && Provide(request.requestor, property, request.target) ? property : None;
  XSendEvent(display_.get(), request.requestor, False, NoEventMask,
             reinterpret_cast<XEvent*>(&reply));
  XFlush(display_.get());
}

bool XClipboard::Provide(unsigned long requestor, unsigned long property, unsigned long target) {
  Display* display = display_.get();
  if (target == atoms_->targets) {
    Atom targets[] = {atoms_->targets, atoms_->utf8, atoms_->text, XA_STRING};
    XChangeProperty(display, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets), 4);
    return true;
  }
  Atom type = None;
  std::string data;
  if (target == atoms_->utf8 || target == atoms_->text) {
    type = atoms_->utf8;
    data = *owned_;
  } else if (target == XA_STRING) {
    type = XA_STRING;
    data = Utf8ToLatin1(*owned_);
  } else {
    return false;
  }
  if (data.size() <= chunk_) {
    XChangeProperty(display, requestor, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    return true;
  }
  // The requestor deletes the property for each next piece.
  if (transfers_.size() >= kMaxTransfers) transfers_.erase(transfers_.begin());
  XSelectInput(display, requestor, PropertyChangeMask);
  long size = static_cast<long>(data.size());
  XChangeProperty(display, requestor, property, atoms_->incr, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&size), 1);
  transfers_.push_back(Transfer{requestor, property, type, std::move(data), 0});
  return true;
}

// The last piece is an empty one.
void XClipboard::SendNext(const XEvent& event) {
  auto transfer = std::ranges::find_if(transfers_, [&](const Transfer& t) {
    return t.requestor == event.xproperty.window && t.property == event.xproperty.atom;
  });
  if (transfer == transfers_.end()) return;
  Display* display = display_.get();
  size_t length = std::min(chunk_, transfer->data.size() - transfer->sent);
  XChangeProperty(display, transfer->requestor, transfer->property, transfer->type, 8,
                  PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer->data.data() + transfer->sent),
                  static_cast<int>(length));
  transfer->sent += length;
  if (length == 0) {
    XSelectInput(display, transfer->requestor, NoEventMask);
    transfers_.erase(transfer);
  }
  XFlush(display);
}

}  // namespace qv::desk::x11

#include "qvdesk/x11/screen_capture.h"

#include <unistd.h>

#include <cstdlib>

#include "common/log.h"
#include "qvdesk/x11/cursor_hit_test.h"
#include "qvdesk/x11/xlib.h"

namespace qv::desk::x11 {
namespace {

// xcb allocates replies and errors with malloc, so they must go back through free, not delete.
template <class Reply>
struct FreeDeleter {
  void operator()(Reply* reply) const { std::free(reply); }
};

std::string CursorName(Display* display, Atom name) {
  if (name == None) return {};
  char* text = XGetAtomName(display, name);
  if (text == nullptr) return {};
  std::string copy(text);
  XFree(text);
  return copy;
}

}  // namespace

ScreenCapture::ScreenCapture(DisplayPtr display, HitTestCallback on_hit_test)
    : display_(std::move(display)), on_hit_test_(std::move(on_hit_test)) {}

Result<std::unique_ptr<ScreenCapture>> ScreenCapture::Create(const XServer& server,
                                                             HitTestCallback on_hit_test) {
  QV_ASSIGN_OR_RETURN(auto display, OpenDisplay(server));
  std::unique_ptr<ScreenCapture> capture(
      new ScreenCapture(std::move(display), std::move(on_hit_test)));
  QV_RETURN_IF_ERROR(capture->Init());
  return capture;
}

Status ScreenCapture::Init() {
  Display* display = display_.get();
  int error_base = 0;
  if (!XDamageQueryExtension(display, &damage_event_, &error_base)) {
    return Fail("the X server has no DAMAGE extension");
  }
  if (!XFixesQueryExtension(display, &fixes_event_, &error_base)) {
    return Fail("the X server has no XFIXES extension");
  }
  auto shm =
      std::unique_ptr<xcb_shm_query_version_reply_t, FreeDeleter<xcb_shm_query_version_reply_t>>(
          xcb_shm_query_version_reply(XGetXCBConnection(display),
                                      xcb_shm_query_version(XGetXCBConnection(display)), nullptr));
  if (!shm || shm->major_version < 1 || (shm->major_version == 1 && shm->minor_version < 2)) {
    return Fail("the X server has no MIT-SHM 1.2 (shared memory by descriptor)");
  }
  QV_ASSIGN_OR_RETURN(windows_, WindowKeeper::Create(display));
  Window root = DefaultRootWindow(display);
  damage_ = XDamageCreate(display, root, XDamageReportNonEmpty);
  region_ = XFixesCreateRegion(display, nullptr, 0);
  XFixesSelectCursorInput(display, root, XFixesDisplayCursorNotifyMask);
  XSync(display, False);
  return {};
}

ScreenCapture::~ScreenCapture() {
  DetachSegment();
  XFixesDestroyRegion(display_.get(), region_);
  XDamageDestroy(display_.get(), damage_);
  XSync(display_.get(), False);
}

void ScreenCapture::DetachSegment() {
  if (segment_ == 0) return;
  xcb_shm_detach(XGetXCBConnection(display_.get()), segment_);
  segment_ = 0;
}

// The server maps the section itself; it stays mapped there until the detach, also after the
// desk unlinks its name.
Status ScreenCapture::Attach(const FrameRing& ring) {
  // The old segment goes first, and segment_ is set again only on success, so after a failed
  // attach it stays 0.
  DetachSegment();
  xcb_connection_t* connection = XGetXCBConnection(display_.get());
  int fd = ::dup(ring.fd());  // sending it closes it
  if (fd < 0) return Fail("duplicate the frame ring's descriptor");
  uint32_t segment = xcb_generate_id(connection);
  // The checked request waits for the server's verdict. The final 0 means not read-only, since the
  // server has to write pixels into the segment.
  auto error = std::unique_ptr<xcb_generic_error_t, FreeDeleter<xcb_generic_error_t>>(
      xcb_request_check(connection, xcb_shm_attach_fd_checked(connection, segment, fd, 0)));
  if (error)
    return Fail(Sprintf("the X server refused the frame ring (error %u)", error->error_code));
  segment_ = segment;
  windows_->Resize(ring.width(), ring.height());
  XSync(display_.get(), False);
  whole_ = true;
  return {};
}

bool ScreenCapture::Render(const FrameRing& ring, const SceneInput&, DirtyRects& dirty) {
  HandleEvents();
  if (!whole_ && !damaged_) return false;
  // Damage is taken even when the whole frame is due, so that changes already in this frame do not
  // trigger another one.
  TakeDamage(dirty);
  if (whole_) dirty.AddFrame();
  if (!Capture(ring)) return false;
  // Cleared only after a successful capture, so a failed whole frame is due again at the next
  // call.
  whole_ = false;
  return true;
}

int ScreenCapture::EventFd() const { return ConnectionNumber(display_.get()); }

// XPending also flushes the requests made since, and reads what the connection holds, so that the
// descriptor is quiet afterwards unless something new arrives.
bool ScreenCapture::Changed() {
  HandleEvents();
  return whole_ || damaged_;
}

void ScreenCapture::HandleEvents() {
  Display* display = display_.get();
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (windows_->Handle(event)) continue;
    if (event.type == damage_event_ + XDamageNotify) {
      damaged_ = true;
    } else if (event.type == fixes_event_ + XFixesCursorNotify) {
      // XEvent has no member for this extension's event, but its padding has room for it, and type
      // comes first in both.
      const auto& cursor = reinterpret_cast<const XFixesCursorNotifyEvent&>(event);
      on_hit_test_(CursorHitTest(CursorName(display, cursor.cursor_name)));
    }
  }
}

// Subtracting before the capture means a change made during it is reported again next time.
void ScreenCapture::TakeDamage(DirtyRects& dirty) {
  Display* display = display_.get();
  // None as the repair region subtracts all the damage; what was removed lands in region_.
  XDamageSubtract(display, damage_, None, region_);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(display, region_, &count);
  for (int i = 0; i < count; ++i) {
    dirty.Add({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  }
  if (rects != nullptr) XFree(rects);
  damaged_ = false;
}

bool ScreenCapture::Capture(const FrameRing& ring) {
  xcb_connection_t* connection = XGetXCBConnection(display_.get());
  xcb_generic_error_t* error = nullptr;
  // Waiting for the reply means the pixels are in the slot when this returns. ~0u asks for all
  // planes.
  auto reply = std::unique_ptr<xcb_shm_get_image_reply_t, FreeDeleter<xcb_shm_get_image_reply_t>>(
      xcb_shm_get_image_reply(
          connection,
          xcb_shm_get_image(connection, DefaultRootWindow(display_.get()), 0, 0,
                            static_cast<uint16_t>(ring.width()),
                            static_cast<uint16_t>(ring.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                            segment_, static_cast<uint32_t>(ring.NextOffset())),
          &error));
  if (error != nullptr) {
    log::Printf("✗ [X11] capture failed (error %u)", error->error_code);
    std::free(error);
    return false;
  }
  // No reply and no error means the connection itself broke.
  return reply != nullptr;
}

}  // namespace qv::desk::x11

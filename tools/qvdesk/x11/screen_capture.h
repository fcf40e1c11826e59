// The X server's screen as a frame source: the frame is the top-left frame-sized area of the
// screen, which the application's windows fill (window_keeper.h). The XDamage extension says what
// changed: while nothing does, nothing is captured or published, and the damaged areas become the
// frame's changed rectangles. The desk sleeps on the X connection (EventFd) and captures once
// damage comes. A frame is captured with the MIT-SHM extension straight into the ring's slot: the
// ring's section is handed to the server by descriptor, so the server writes the pixels
// (B, G, R, x) into the slot without a copy on the desk's side. The pointer's shape (XFixes cursor
// names) gives the hit-test code, handed on through a callback.
// Not thread-safe: the frame thread only (a connection of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/error.h"
#include "qvdesk/frame_source.h"
#include "qvdesk/x11/display.h"
#include "qvdesk/x11/window_keeper.h"

namespace qv::desk::x11 {

class ScreenCapture : public FrameSource {
 public:
  using HitTestCallback = std::function<void(int64_t)>;

  [[nodiscard]] static Result<std::unique_ptr<ScreenCapture>> Create(const XServer& server,
                                                                     HitTestCallback on_hit_test);
  ~ScreenCapture() override;

  Status Attach(const FrameRing& ring) override;
  bool Render(const FrameRing& ring, const SceneInput& input, DirtyRects& dirty) override;
  int EventFd() const override;
  bool Changed() override;

 private:
  ScreenCapture(DisplayPtr display, HitTestCallback on_hit_test);
  [[nodiscard]] Status Init();
  void HandleEvents();
  void TakeDamage(DirtyRects& dirty);
  bool Capture(const FrameRing& ring);
  void DetachSegment();

  DisplayPtr display_;
  HitTestCallback on_hit_test_;
  std::unique_ptr<WindowKeeper> windows_;
  unsigned long damage_ = 0;  // Damage
  unsigned long region_ = 0;  // XserverRegion
  int damage_event_ = 0;
  int fixes_event_ = 0;
  uint32_t segment_ = 0;  // xcb_shm_seg_t of the attached ring, 0 when none
  bool damaged_ = false;
  bool whole_ = true;  // the next frame is captured and reported whole
};

}  // namespace qv::desk::x11

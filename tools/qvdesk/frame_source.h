// What fills the frame ring's slots: the synthetic scene, or the screen of a private X server.
// Driven by the frame writer's thread only.
#pragma once

#include "common/error.h"
#include "qvdesk/dirty_rects.h"
#include "qvdesk/frame_ring.h"
#include "qvdesk/scene.h"

namespace qv::desk {

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // The ring was made anew (at start or after a resize): the source takes on its size, and the
  // next Render fills the whole of the next slot.
  [[nodiscard]] virtual Status Attach(const FrameRing& ring) = 0;

  // Fills the ring's next slot and adds the areas that changed to dirty; false when nothing
  // changed since the previous frame, so that there is nothing to publish. Always true for the
  // first frame after Attach.
  virtual bool Render(const FrameRing& ring, const SceneInput& input, DirtyRects& dirty) = 0;

  // A source whose picture changes only on events gives the descriptor that turns readable when
  // they arrive, so the desk sleeps on it and renders when Changed says so; -1 (the default) for a
  // source with a new picture on every call, which the desk renders on a tick.
  virtual int EventFd() const { return -1; }
  // Takes in the events that have arrived, without blocking; true when Render has something new.
  // Call before sleeping on EventFd: events already read from it are not signalled again.
  virtual bool Changed() { return true; }
};

// The synthetic scene (scene.h) as a frame source: a new picture on every call.
class SceneSource : public FrameSource {
 public:
  explicit SceneSource(bool busy = false) : busy_(busy) {}
  Status Attach(const FrameRing& ring) override;
  bool Render(const FrameRing& ring, const SceneInput& input, DirtyRects& dirty) override;

 private:
  bool busy_;
  std::unique_ptr<Scene> scene_;
};

}  // namespace qv::desk

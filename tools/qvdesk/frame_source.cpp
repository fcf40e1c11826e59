/*
 * Delegates drawing to a Scene that Attach rebuilds for every ring, so layout and change tracking
 * start afresh.
 */
#include "qvdesk/frame_source.h"

namespace qv::desk {

Status SceneSource::Attach(const FrameRing& ring) {
  scene_ = std::make_unique<Scene>(ring.width(), ring.height(), busy_);
  return {};
}

bool SceneSource::Render(const FrameRing& ring, const SceneInput& input, DirtyRects& dirty) {
  scene_->Render(ring.NextCanvas(), input, dirty);
  return true;
}

}  // namespace qv::desk

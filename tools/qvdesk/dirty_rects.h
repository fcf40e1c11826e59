// The changed rectangles of one frame, as the frame ring's slot header carries them: at most 24,
// inside the frame. When more areas change, a new one is merged into the rectangle it enlarges
// least. Not thread-safe; one list per frame being written.
#pragma once

#include <span>
#include <vector>

#include "qvdesk/canvas.h"
#include "shmem/frame_layout.h"

namespace qv::desk {

class DirtyRects {
 public:
  explicit DirtyRects(Rect frame) : frame_(frame) {}

  // Clips rect to the frame; empty rectangles are dropped.
  void Add(const Rect& rect);
  void AddFrame() { Add(frame_); }

  std::span<const Rect> rects() const { return rects_; }
  std::vector<shmem::DirtyRectInfo> ToLayout() const;

 private:
  Rect frame_;
  std::vector<Rect> rects_;
};

}  // namespace qv::desk

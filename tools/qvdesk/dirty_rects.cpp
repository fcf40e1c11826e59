/*
 * Collects a frame's changed areas, clipped to the frame, and converts them to the slot header's
 * 16-bit form.
 */
#include "qvdesk/dirty_rects.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace qv::desk {
namespace {

int64_t Area(const Rect& r) { return r.width * r.height; }

uint16_t U16(int64_t value) {
  return static_cast<uint16_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint16_t>::max()));
}

}  // namespace

void DirtyRects::Add(const Rect& rect) {
  Rect clipped = Intersect(rect, frame_);
  if (clipped.empty()) return;
  if (rects_.size() < static_cast<size_t>(shmem::kMaxDirtyRects)) {
    rects_.push_back(clipped);
    return;
  }
  // Growth is the area added by merging. For a new 10x10 at (10,0), a 10x10 at (0,0) grows by 100
  // and one at (100,0) by 900, so the first takes it. On a tie the earlier entry wins.
  auto growth = [&](const Rect& r) { return Area(Union(r, clipped)) - Area(r); };
  auto best = std::min_element(rects_.begin(), rects_.end(),
                               [&](const Rect& a, const Rect& b) { return growth(a) < growth(b); });
  *best = Union(*best, clipped);
}

std::vector<shmem::DirtyRectInfo> DirtyRects::ToLayout() const {
  std::vector<shmem::DirtyRectInfo> out;
  out.reserve(rects_.size());
  for (const Rect& r : rects_) {
    out.push_back({U16(r.x), U16(r.y), U16(r.width), U16(r.height)});
  }
  return out;
}

}  // namespace qv::desk

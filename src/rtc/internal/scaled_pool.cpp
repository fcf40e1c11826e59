#include "rtc/internal/scaled_pool.h"

#include <utility>

namespace qv::rtc::internal {

RgbaImagePtr ImagePool::Get() {
  std::lock_guard lock(mu);
  if (idle.empty()) return nullptr;
  RgbaImagePtr image = std::move(idle.back());
  idle.pop_back();
  return image;
}

void ImagePool::Put(RgbaImagePtr image) {
  if (!image) return;
  std::lock_guard lock(mu);
  if (idle.size() < maxKept) idle.push_back(std::move(image));
}

ImagePool& ScaledImagePool() {
  // A few streamers at most run at once, each holding one scaled image at a time.
  static ImagePool pool(4);
  return pool;
}

}  // namespace qv::rtc::internal

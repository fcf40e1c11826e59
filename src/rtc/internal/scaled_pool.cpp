#include "rtc/internal/scaled_pool.h"

#include <utility>

namespace qv::rtc::internal {

RgbaImagePtr ImagePool::Get() {
  std::lock_guard lock(mu_);
  if (idle_.empty()) return nullptr;
  RgbaImagePtr image = std::move(idle_.back());
  idle_.pop_back();
  return image;
}

void ImagePool::Put(RgbaImagePtr image) {
  if (!image) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < maxKept_) idle_.push_back(std::move(image));
}

ImagePool& ScaledImagePool() {
  // A few streamers at most run at once, each holding one scaled image at a time.
  static ImagePool pool(4);
  return pool;
}

}  // namespace qv::rtc::internal

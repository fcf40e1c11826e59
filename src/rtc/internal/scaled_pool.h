// The process-wide pool of scaled RGBA images that video streamers encode frames of another
// size from. An empty pool yields nothing and the caller allocates. Safe for concurrent use.
#pragma once

#include <mutex>
#include <vector>

#include "common/image.h"

namespace qv::rtc::internal {

class ImagePool {
 public:
  explicit ImagePool(size_t maxKept) : maxKept_(maxKept) {}
  ImagePool(const ImagePool&) = delete;
  ImagePool& operator=(const ImagePool&) = delete;

  RgbaImagePtr Get();
  // Keeps the image for reuse unless the pool is full.
  void Put(RgbaImagePtr image);

 private:
  const size_t maxKept_;
  std::mutex mu_;
  std::vector<RgbaImagePtr> idle_;  // guarded by mu_
};

ImagePool& ScaledImagePool();

}  // namespace qv::rtc::internal

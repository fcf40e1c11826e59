// The frame ring's pool of RGBA images: hands out an image of exactly the asked size, reusing a
// given-back image when it has that size. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "common/image.h"

namespace qv::shmem::internal {

class ImagePool {
 public:
  RgbaImagePtr Get(int64_t width, int64_t height) {
    RgbaImagePtr image = Take();
    // An image of another size (a frame from before a resize) is dropped, not kept around.
    if (image && image->width == width && image->height == height) return image;
    return std::make_unique<RgbaImage>(width, height);
  }

  void Put(RgbaImagePtr image) {
    if (!image) return;
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(image));
  }

  void Clear() {
    std::vector<RgbaImagePtr> dropped;
    std::lock_guard lock(mu_);
    dropped.swap(idle_);
  }

 private:
  // Enough for the grabber's hand-over and the encoder's frame in flight.
  static constexpr size_t kMaxIdle = 4;

  RgbaImagePtr Take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    RgbaImagePtr image = std::move(idle_.back());
    idle_.pop_back();
    return image;
  }

  std::mutex mu_;
  std::vector<RgbaImagePtr> idle_;
};

}  // namespace qv::shmem::internal

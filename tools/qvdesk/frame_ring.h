// The desk's side of the frame ring: creates the section (control block, slot headers, frame
// areas), hands out the pixels of the slot the next frame goes into and publishes the frame
// (slot header first, then WriteIndex with release order, then a wake of the readers that sleep on
// it: shmem::kFrameWakeWordOffset). Unlinks the section when destroyed.
// Not thread-safe: one writer thread; the control block's agent fields are read atomically.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "qvdesk/canvas.h"
#include "shmem/frame_layout.h"
#include "shmem/section.h"

namespace qv::desk {

struct FrameRingConfig {
  int64_t slots = 4;
  int64_t width = 1280;
  int64_t height = 720;
  uint32_t target_fps = 0;      // initial TargetFPS (the agent may overwrite it)
  uint32_t calc_diff_rect = 0;  // initial CalcDiffRect
};

class FrameRing {
 public:
  // Creates the section name, in the desk's form ("Local\qvdesk_capture_x"), replacing only a
  // section of this desk's own user (shmem::CreateSection).
  [[nodiscard]] static Result<std::unique_ptr<FrameRing>> Create(
      std::string name, const FrameRingConfig& config, shmem::Sharing sharing = shmem::Sharing::kOwner);
  ~FrameRing();
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // Pixels of the slot that the next Publish makes frame WriteIndex.
  Canvas NextCanvas() const;
  // Where those pixels start in the section, for writers that fill them through the section's
  // descriptor (fd) instead of the mapping.
  uint64_t NextOffset() const { return FrameOffset(next_ % slots_); }
  int fd() const { return mapping_.handle(); }
  // Fills the slot header (at most 24 rectangles) and publishes the frame.
  void Publish(std::span<const shmem::DirtyRectInfo> rects);

  // What the agent asks for, read anew on every call.
  uint32_t TargetFps() const;
  uint32_t CalcDiffRect() const;

  int64_t slots() const { return slots_; }
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int64_t write_index() const { return next_; }
  const std::string& name() const { return name_; }
  size_t size_bytes() const { return mapping_.size(); }

 private:
  FrameRing(std::string name, shmem::Mapping mapping, const FrameRingConfig& config);
  void InitControl(const FrameRingConfig& config);
  uint64_t FrameOffset(int64_t slot) const;

  std::string name_;
  shmem::Mapping mapping_;
  int64_t slots_;
  int64_t width_;
  int64_t height_;
  int64_t next_ = 0;  // frames published
};

}  // namespace qv::desk

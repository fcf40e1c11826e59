#include "qvdesk/frame_ring.h"

#include <algorithm>
#include <cstring>

#include "common/log.h"
#include "shmem/change_wait.h"
#include "shmem/mapped_field.h"

namespace qv::desk {

using shmem::FrameOutputControl;
using shmem::FrameSlotHeader;

Result<std::unique_ptr<FrameRing>> FrameRing::Create(std::string name,
                                                     const FrameRingConfig& config,
                                                     shmem::Sharing sharing) {
  if (config.slots < 1 || config.width < 1 || config.height < 1) {
    return Fail(Sprintf("invalid frame ring: %lld slots of %lldx%lld",
                        static_cast<long long>(config.slots), static_cast<long long>(config.width),
                        static_cast<long long>(config.height)));
  }
  uint64_t bytes = shmem::FrameRingBytes(static_cast<uint64_t>(config.slots),
                                         static_cast<uint32_t>(config.width),
                                         static_cast<uint32_t>(config.height));
  auto mapping = shmem::CreateSection(name, bytes, sharing);
  if (!mapping) return Wrap("create frame ring: %s", std::move(mapping).error());
  std::unique_ptr<FrameRing> ring(new FrameRing(std::move(name), std::move(*mapping), config));
  ring->InitControl(config);
  return ring;
}

FrameRing::FrameRing(std::string name, shmem::Mapping mapping, const FrameRingConfig& config)
    : name_(std::move(name)),
      mapping_(std::move(mapping)),
      slots_(config.slots),
      width_(config.width),
      height_(config.height) {}

FrameRing::~FrameRing() {
  mapping_.Close();
  if (auto status = shmem::UnlinkSection(name_); !status) {
    log::Printf("✗ unlink %s: %s", name_.c_str(), status.error().message().c_str());
  }
}

// Magic goes last, so that a reader which finds the magic finds the rest of the block too.
void FrameRing::InitControl(const FrameRingConfig& config) {
  FrameOutputControl control{};
  control.Version = 1;
  control.BufferSize = slots_;
  control.FrameWidth = static_cast<uint32_t>(width_);
  control.FrameHeight = static_cast<uint32_t>(height_);
  control.CalcDiffRect = config.calc_diff_rect;
  control.TargetFPS = config.target_fps;
  std::memcpy(mapping_.data(), &control, sizeof control);
  QV_MAPPED_FIELD(mapping_.data(), FrameOutputControl, Magic)
      .store(shmem::kFrameMagic, std::memory_order_release);
}

// The frame areas start where a header number slots_ would, just past the last real one. At
// 1280x720 a frame takes 3,686,400 bytes, so slot 2 begins 7,372,800 bytes into them.
uint64_t FrameRing::FrameOffset(int64_t slot) const {
  uint64_t frame_bytes = static_cast<uint64_t>(width_ * height_ * 4);
  return shmem::SlotHeaderOffset(static_cast<uint64_t>(slots_)) +
         static_cast<uint64_t>(slot) * frame_bytes;
}

// Repeated calls return the same slot until Publish; with 4 slots and next_ at 5 it is slot 1. A
// reused slot still holds the pixels written slots_ frames ago, so repainting only what changed
// since the last frame is not enough.
Canvas FrameRing::NextCanvas() const {
  return {mapping_.data() + FrameOffset(next_ % slots_), width_ * 4, width_, height_};
}

void FrameRing::Publish(std::span<const shmem::DirtyRectInfo> rects) {
  int64_t slot = next_ % slots_;
  FrameSlotHeader header{};
  header.Magic = shmem::kFrameMagic;
  header.Width = static_cast<uint32_t>(width_);
  header.Height = static_cast<uint32_t>(height_);
  header.Stride = static_cast<uint32_t>(width_ * 4);
  header.DataSize = static_cast<uint32_t>(width_ * height_ * 4);
  header.DataOffset = FrameOffset(slot);
  size_t count = std::min(rects.size(), static_cast<size_t>(shmem::kMaxDirtyRects));
  header.RectCount = static_cast<uint16_t>(count);
  if (count > 0) std::memcpy(header.Rects, rects.data(), count * sizeof(shmem::DirtyRectInfo));
  std::memcpy(mapping_.data() + shmem::SlotHeaderOffset(static_cast<uint64_t>(slot)), &header,
              sizeof header);
  ++next_;
  QV_MAPPED_FIELD(mapping_.data(), FrameOutputControl, FramesProduced)
      .store(next_, std::memory_order_release);
  QV_MAPPED_FIELD(mapping_.data(), FrameOutputControl, WriteIndex)
      .store(next_, std::memory_order_release);
  shmem::WakeWaiters(mapping_.data() + shmem::kFrameWakeWordOffset);
}

// Relaxed is enough, as the value stands alone and no other data is read on the strength of it.
uint32_t FrameRing::TargetFps() const {
  return QV_MAPPED_FIELD(mapping_.data(), FrameOutputControl, TargetFPS)
      .load(std::memory_order_relaxed);
}

uint32_t FrameRing::CalcDiffRect() const {
  return QV_MAPPED_FIELD(mapping_.data(), FrameOutputControl, CalcDiffRect)
      .load(std::memory_order_relaxed);
}

}  // namespace qv::desk

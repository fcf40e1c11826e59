#include "rtc/internal/frame_handover.h"

#include <utility>

namespace qv::rtc::internal {

std::vector<shmem::DirtyRectInfo> FrameHandover::carryRects(
    std::vector<shmem::DirtyRectInfo> rects) {
  if (arrived_ && !latestTaken_) rects = shmem::MergeDirtyRects(latestRects_, std::move(rects));
  latestRects_ = rects;
  latestTaken_ = false;
  return rects;
}

bool FrameHandover::OfferRaw(shmem::RawFrame raw) {
  const bool dropped = arrived_ && !latestTaken_;
  raw.DirtyRects = carryRects(std::move(raw.DirtyRects));
  latestRaw_ = std::make_shared<const shmem::RawFrame>(std::move(raw));
  isRaw_ = true;
  arrived_ = true;
  ++received_;
  return dropped;
}

bool FrameHandover::OfferRgba(RgbaImagePtr image, std::vector<shmem::DirtyRectInfo> rects) {
  const bool dropped = arrived_ && !latestTaken_;
  carryRects(std::move(rects));
  if (latestRgba_) {
    if (latestRgba_.get() == inUseFrame_) {
      // Still being encoded: park it. An older parked frame is no longer in use by now.
      if (pendingReturn_ && pendingReturn_.get() != inUseFrame_)
        grabber_.ReturnFrame(std::move(pendingReturn_));
      pendingReturn_ = std::move(latestRgba_);
    } else {
      grabber_.ReturnFrame(std::move(latestRgba_));
    }
  }
  latestRgba_ = std::move(image);
  isRaw_ = false;
  arrived_ = true;
  ++received_;
  return dropped;
}

std::optional<FrameTake> FrameHandover::Take() {
  if (!arrived_) return std::nullopt;
  FrameTake take{received_, isRaw_, latestRaw_, latestRgba_.get(), {}};
  if (!isRaw_) take.rgbaRects = latestRects_;
  if (!isRaw_ && latestRgba_) inUseFrame_ = latestRgba_.get();
  latestTaken_ = true;
  return take;
}

void FrameHandover::Done() {
  inUseFrame_ = nullptr;
  if (pendingReturn_) grabber_.ReturnFrame(std::move(pendingReturn_));
}

void FrameHandover::GiveBackAll() {
  inUseFrame_ = nullptr;
  if (latestRgba_) grabber_.ReturnFrame(std::move(latestRgba_));
  if (pendingReturn_) grabber_.ReturnFrame(std::move(pendingReturn_));
}

}  // namespace qv::rtc::internal

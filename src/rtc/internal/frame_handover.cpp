#include "rtc/internal/frame_handover.h"

#include <utility>

namespace qv::rtc::internal {

std::vector<shmem::DirtyRectInfo> FrameHandover::carryRects(
    std::vector<shmem::DirtyRectInfo> rects) {
  if (arrived && !latestTaken) rects = shmem::MergeDirtyRects(latestRects, std::move(rects));
  latestRects = rects;
  latestTaken = false;
  return rects;
}

bool FrameHandover::OfferRaw(shmem::RawFrame raw) {
  const bool dropped = arrived && !latestTaken;
  raw.DirtyRects = carryRects(std::move(raw.DirtyRects));
  latestRaw = std::make_shared<const shmem::RawFrame>(std::move(raw));
  isRaw_ = true;
  arrived = true;
  ++received_;
  return dropped;
}

bool FrameHandover::OfferRgba(RgbaImagePtr image, std::vector<shmem::DirtyRectInfo> rects) {
  const bool dropped = arrived && !latestTaken;
  carryRects(std::move(rects));
  if (latestRgba) {
    if (latestRgba.get() == inUseFrame) {
      // Still being encoded: park it. An older parked frame is no longer in use by now.
      if (pendingReturn && pendingReturn.get() != inUseFrame)
        grabber.ReturnFrame(std::move(pendingReturn));
      pendingReturn = std::move(latestRgba);
    } else {
      grabber.ReturnFrame(std::move(latestRgba));
    }
  }
  latestRgba = std::move(image);
  isRaw_ = false;
  arrived = true;
  ++received_;
  return dropped;
}

std::optional<FrameTake> FrameHandover::Take() {
  if (!arrived) return std::nullopt;
  FrameTake take{received_, isRaw_, latestRaw, latestRgba.get(), {}};
  if (!isRaw_) take.rgbaRects = latestRects;
  if (!isRaw_ && latestRgba) inUseFrame = latestRgba.get();
  latestTaken = true;
  return take;
}

void FrameHandover::Done() {
  inUseFrame = nullptr;
  if (pendingReturn) grabber.ReturnFrame(std::move(pendingReturn));
}

void FrameHandover::GiveBackAll() {
  inUseFrame = nullptr;
  if (latestRgba) grabber.ReturnFrame(std::move(latestRgba));
  if (pendingReturn) grabber.ReturnFrame(std::move(pendingReturn));
}

}  // namespace qv::rtc::internal

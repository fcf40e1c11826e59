// The hand-over of frames from a video streamer's receiver thread to its output thread. Only
// the newest frame is kept; RGBA frames are lent by the grabber and go back to it as soon as
// they are superseded and not being encoded. A frame superseded while the output thread encodes
// it is parked and goes back once that encode has succeeded (or when the streamer stops).
// Raw frames are views into shared memory and are simply dropped.
//
// A frame superseded before the output thread took it hands its changed rectangles on to the
// frame that replaces it, so that an encoder working from rectangles never misses a change.
//
// Not thread-safe: the streamer guards every call with its frameMu_. Never encodes or sends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "capture/screen_grabber.h"
#include "common/image.h"
#include "shmem/frame_shared.h"

namespace qv::rtc::internal {

// What the output thread encodes at one tick: the newest raw frame when isRaw, otherwise the
// newest RGBA frame, which stays the grabber's until FrameHandover::Done or GiveBackAll.
struct FrameTake {
  int64_t sequence = 0;  // the number of frames received up to this one
  bool isRaw = false;
  std::shared_ptr<const shmem::RawFrame> raw;  // its DirtyRects include those of skipped frames
  const RgbaImage* rgba = nullptr;
  std::vector<shmem::DirtyRectInfo> rgbaRects;  // the RGBA frame's, likewise; none: unknown
};

class FrameHandover {
 public:
  explicit FrameHandover(capture::ScreenGrabber& grabber) : grabber_(grabber) {}
  FrameHandover(const FrameHandover&) = delete;
  FrameHandover& operator=(const FrameHandover&) = delete;

  // Receiver side. Each returns whether the offer dropped a frame the output side never took.
  bool OfferRaw(shmem::RawFrame raw);
  // rects: the image's changed rectangles; none when they are not known.
  bool OfferRgba(RgbaImagePtr image, std::vector<shmem::DirtyRectInfo> rects = {});

  // Output side. None until the first frame arrived; an RGBA take marks that frame in use.
  std::optional<FrameTake> Take();
  // The frame taken last was sent: nothing is in use any more, and a parked frame goes back.
  void Done();
  // Gives back every RGBA frame still held (the streamer stops).
  void GiveBackAll();

  int64_t received() const { return received_; }
  bool isRaw() const { return isRaw_; }

 private:
  // The rectangles a new frame carries on: its own, plus those of a latest frame never taken.
  std::vector<shmem::DirtyRectInfo> carryRects(std::vector<shmem::DirtyRectInfo> rects);

  // A moved-from unique_ptr is empty, so giving a frame back also clears its slot.
  capture::ScreenGrabber& grabber_;
  RgbaImagePtr latestRgba_;
  std::shared_ptr<const shmem::RawFrame> latestRaw_;
  bool arrived_ = false;
  bool isRaw_ = false;
  int64_t received_ = 0;
  const RgbaImage* inUseFrame_ = nullptr;
  std::vector<shmem::DirtyRectInfo> latestRects_;  // of the latest frame, raw or RGBA
  bool latestTaken_ = false;
  RgbaImagePtr pendingReturn_;
};

}  // namespace qv::rtc::internal

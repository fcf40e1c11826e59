// A screen grabber paces frames of one screen out of the frame ring and hands them to its
// consumer on two bounded queues: raw frames by reference, and RGBA copies when the consumer
// lags. It also forwards the consumer's wishes (target frame rate, changed-rectangle
// calculation) and re-initialises itself when the stream is resized.
//
// Thread-safety: the queues are for any thread; Start, Stop, Reinit, Screen and the setters are
// called from the owning connection's threads, one at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/application_window.h"
#include "common/bounded_queue.h"
#include "common/error.h"
#include "common/image.h"
#include "shmem/frame_shared.h"

namespace qv::capture {

// Offered by grabbers that know the changed rectangles of the frames they deliver.
class DirtyRectSource {
 public:
  virtual ~DirtyRectSource() = default;
  virtual std::vector<shmem::DirtyRectInfo> GetNextDirtyRects() = 0;
};

class ScreenGrabber {
 public:
  virtual ~ScreenGrabber() = default;

  virtual int Fps() const = 0;
  virtual BoundedQueue<RgbaImagePtr>& Frames() = 0;
  virtual BoundedQueue<shmem::RawFrame>& RawFrames() = 0;
  [[nodiscard]] virtual Status Reinit(int64_t width, int64_t height) = 0;
  virtual void ReturnFrame(RgbaImagePtr image) = 0;
  virtual void ReturnRawFrame(shmem::RawFrame raw) = 0;
  virtual const ApplicationWindow& Screen() const = 0;
  virtual void SetCalcDiffRect(bool on) = 0;
  virtual void SetTargetFPS(int fps) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

}  // namespace qv::capture

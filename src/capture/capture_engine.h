// The capture engine: the process-wide adapter between the screen grabbers and the frame ring.
// It holds the fallback size for when no ring is open, reads raw frames, copies a raw frame into
// a pooled RGBA image when a grabber needs one, forwards the desk's target frame rate and reopens
// the ring after a resize. It keeps no frames of its own.
//
// Thread-safety: every operation may be called from any thread. The size is written by Reinit
// (one resize path at a time) and read by the video provider.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.h"
#include "common/image.h"
#include "shmem/frame_shared.h"

namespace qv::capture {

class CaptureEngine {
 public:
  CaptureEngine(int64_t width, int64_t height) : width_(width), height_(height) {}

  std::pair<int64_t, int64_t> GetResolution() const;

  // The ring's next frame for the caller's counter; none without a ring or without a new frame.
  [[nodiscard]] Result<std::optional<shmem::RawFrame>> CaptureRawFromSharedMemory(
      std::atomic<int64_t>& readIdx) const;

  // Sleeps until the ring has a frame past readIdx and the desk wakes its readers, or timeout
  // (see FrameSharedMemory::WaitForFrame); kNoRing at once without a ring.
  shmem::FrameWait WaitForFrame(int64_t readIdx, std::chrono::milliseconds timeout) const;
  // Ends the waits of WaitForFrame at once.
  void WakeFrameWaiters() const;

  // A pooled RGBA copy of raw (bytes unchanged); none without a ring. The caller gives the image
  // back with ReturnFrame.
  [[nodiscard]] Result<RgbaImagePtr> CaptureFromSharedMemoryWithData(
      const shmem::RawFrame& raw) const;

  // Reopens the ring after the desk recreated it and takes the ring's new size. A failed reopen
  // leaves the size as it was.
  [[nodiscard]] Status Reinit();

  void SetTargetFPS(int fps) const;
  void SetCalcDiffRect(bool on) const;
  void ReturnFrame(RgbaImagePtr image) const;

 private:
  std::atomic<int64_t> width_;
  std::atomic<int64_t> height_;
};

// Makes an engine of that size, or of the virtual-screen size when either part is 0, and
// installs it as the process-wide engine.
std::shared_ptr<CaptureEngine> NewCaptureEngine(int64_t width, int64_t height);

// The process-wide engine, made with NewCaptureEngine(0, 0) on first need; concurrent first
// callers all get the same engine.
std::shared_ptr<CaptureEngine> GetInstanceCapture();

// Drops the process-wide engine so that the next GetInstanceCapture makes a new one. Tests only.
void ResetInstanceCaptureForTesting();

}  // namespace qv::capture

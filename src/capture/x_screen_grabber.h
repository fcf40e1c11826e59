// The screen grabber over the frame ring. Its own thread sleeps on the ring until the desk
// publishes a frame, pulls the newest one at once (or, from a desk that does not wake it, once
// per frame period soon after the desk has written it; see pacing.h) and offers it without
// blocking: by reference on RawFrames, or, when that queue is full, as a pooled RGBA copy on
// Frames; a frame neither queue takes is counted as dropped. When the thread stops it closes both queues, so
// consumers see the end of the stream.
//
// Thread-safety: as ScreenGrabber. GetNextDirtyRects may be called from any thread. The
// destructor stops and joins the grabber thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "capture/screen_grabber.h"
#include "common/stop_signal.h"

namespace qv::capture {

class XScreenGrabber final : public ScreenGrabber, public DirtyRectSource {
 public:
  static constexpr size_t kQueueCapacity = 60;

  // Where the loop reads its next raw frame, advancing readIdx; the process-wide capture
  // engine's ring unless a test supplies frames of its own.
  using FrameSource =
      std::function<Result<std::optional<shmem::RawFrame>>(std::atomic<int64_t>& readIdx)>;

  // Sleeps until a frame past readIdx may be there, for timeout at most; the engine's ring
  // unless a test supplies a wait of its own.
  using FrameWaiter =
      std::function<shmem::FrameWait(int64_t readIdx, std::chrono::milliseconds timeout)>;

  static Result<std::optional<shmem::RawFrame>> ReadFromEngine(std::atomic<int64_t>& readIdx);
  static shmem::FrameWait WaitOnEngine(int64_t readIdx, std::chrono::milliseconds timeout);

  XScreenGrabber(ApplicationWindow window, int fps, FrameSource source = ReadFromEngine,
                 FrameWaiter waiter = WaitOnEngine);
  ~XScreenGrabber() override;
  XScreenGrabber(const XScreenGrabber&) = delete;
  XScreenGrabber& operator=(const XScreenGrabber&) = delete;

  int Fps() const override { return fps_; }
  BoundedQueue<RgbaImagePtr>& Frames() override { return frames_; }
  BoundedQueue<shmem::RawFrame>& RawFrames() override { return rawFrames_; }
  // Reopens the frame ring and starts reading it from its first frame. The engine's error is
  // passed up unchanged, and then nothing else changes.
  Status Reinit(int64_t width, int64_t height) override;
  void ReturnFrame(RgbaImagePtr image) override;
  // Raw frames own no pixels: dropping one is all that giving it back needs.
  void ReturnRawFrame(shmem::RawFrame) override {}
  const ApplicationWindow& Screen() const override { return window_; }
  void SetCalcDiffRect(bool on) override;
  // Asks the desk for that rate; the grabber's own period stays as Start set it.
  void SetTargetFPS(int fps) override;
  // Starts the grabber thread; a grabber is started once, later calls do nothing.
  void Start() override;
  // Signals the thread, which ends at its next check; a sleeping thread wakes at once, or, when
  // the stop came just before it fell asleep on the ring, after that wait's timeout. A wait a
  // test supplied must end by itself.
  void Stop() override;

  // The changed rectangles of the last raw frame read (not cleared by the call), with those of
  // the frames it skipped to reach it.
  std::vector<shmem::DirtyRectInfo> GetNextDirtyRects() override;

 private:
  void run(std::chrono::milliseconds period);
  // Reads and delivers one frame; false when there was none (or the read failed).
  bool grabOne();
  // Sleeps for the next frame; without a ring to sleep on, until the timeout or Stop.
  shmem::FrameWait waitForFrame(std::chrono::milliseconds timeout);
  std::optional<shmem::RawFrame> readNewest();
  void deliverCopy(const shmem::RawFrame& raw);

  ApplicationWindow window_;
  const int fps_;
  BoundedQueue<RgbaImagePtr> frames_{kQueueCapacity};
  BoundedQueue<shmem::RawFrame> rawFrames_{kQueueCapacity};
  StopSignal stop_;
  std::atomic<int64_t> readIdx_{0};
  int frameDropCount_ = 0;  // grabber thread only
  std::mutex rectsMu_;
  std::vector<shmem::DirtyRectInfo> lastRects_;  // guarded by rectsMu_
  const FrameSource source_;
  const FrameWaiter waiter_;
  std::thread task_;
};

}  // namespace qv::capture

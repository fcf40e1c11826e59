// The screen grabber over the frame ring. Its own thread pulls the newest frame once per frame
// period, soon after the desk has written it (see pacing.h), and offers it without blocking: by
// reference on RawFrames, or, when that queue is full, as a pooled RGBA copy on Frames; a frame
// neither queue takes is counted as dropped. When the thread stops it closes both queues, so
// consumers see the end of the stream.
//
// Thread-safety: as ScreenGrabber. GetNextDirtyRects may be called from any thread. The
// destructor stops and joins the grabber thread.
#pragma once

#include <atomic>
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

  XScreenGrabber(ApplicationWindow window, int fps, FrameSource source = ReadFromEngine);
  ~XScreenGrabber() override;
  XScreenGrabber(const XScreenGrabber&) = delete;
  XScreenGrabber& operator=(const XScreenGrabber&) = delete;

  int Fps() const override { return fps; }
  BoundedQueue<RgbaImagePtr>& Frames() override { return frames; }
  BoundedQueue<shmem::RawFrame>& RawFrames() override { return rawFrames; }
  // Reopens the frame ring and starts reading it from its first frame. The engine's error is
  // passed up unchanged, and then nothing else changes.
  Status Reinit(int64_t width, int64_t height) override;
  void ReturnFrame(RgbaImagePtr image) override;
  // Raw frames own no pixels: dropping one is all that giving it back needs.
  void ReturnRawFrame(shmem::RawFrame) override {}
  const ApplicationWindow& Screen() const override { return window; }
  void SetCalcDiffRect(bool on) override;
  // Asks the desk for that rate; the grabber's own period stays as Start set it.
  void SetTargetFPS(int fps) override;
  // Starts the grabber thread; a grabber is started once, later calls do nothing.
  void Start() override;
  // Signals the thread, which ends at its next check; a sleeping thread wakes at once.
  void Stop() override;

  // The changed rectangles of the last raw frame read (not cleared by the call), with those of
  // the frames it skipped to reach it.
  std::vector<shmem::DirtyRectInfo> GetNextDirtyRects() override;

 private:
  static Result<std::optional<shmem::RawFrame>> ReadFromEngine(std::atomic<int64_t>& readIdx);

  void run(std::chrono::milliseconds period);
  // Reads and delivers one frame; false when there was none (or the read failed).
  bool grabOne();
  std::optional<shmem::RawFrame> readNewest();
  void deliverCopy(const shmem::RawFrame& raw);

  ApplicationWindow window;
  const int fps;
  BoundedQueue<RgbaImagePtr> frames{kQueueCapacity};
  BoundedQueue<shmem::RawFrame> rawFrames{kQueueCapacity};
  StopSignal stop;
  std::atomic<int64_t> readIdx{0};
  int frameDropCount = 0;  // grabber thread only
  std::mutex rectsMu;
  std::vector<shmem::DirtyRectInfo> lastRects;  // guarded by rectsMu
  const FrameSource source;
  std::thread task;
};

}  // namespace qv::capture

#include "capture/x_screen_grabber.h"

#include <chrono>
#include <utility>

#include "capture/capture_engine.h"
#include "capture/internal/pacing.h"
#include "common/frame_trace.h"
#include "common/log.h"

namespace qv::capture {

XScreenGrabber::XScreenGrabber(ApplicationWindow window, int fps, FrameSource source,
                               FrameWaiter waiter)
    : window_(window), fps_(fps), source_(std::move(source)), waiter_(std::move(waiter)) {}

XScreenGrabber::~XScreenGrabber() {
  Stop();
  if (task_.joinable()) task_.join();
}

Result<std::optional<shmem::RawFrame>> XScreenGrabber::ReadFromEngine(
    std::atomic<int64_t>& readIdx) {
  return GetInstanceCapture()->CaptureRawFromSharedMemory(readIdx);
}

shmem::FrameWait XScreenGrabber::WaitOnEngine(int64_t readIdx, std::chrono::milliseconds timeout) {
  return GetInstanceCapture()->WaitForFrame(readIdx, timeout);
}

Status XScreenGrabber::Reinit(int64_t width, int64_t height) {
  log::Printf("✓ Screen grabber re-initializing for new resolution: %lldx%lld",
              static_cast<long long>(width), static_cast<long long>(height));
  QV_RETURN_IF_ERROR(GetInstanceCapture()->Reinit());
  window_.Bounds = RectOfSize(width, height);
  readIdx_ = 0;
  log::Printf("✓ Screen grabber re-initialized successfully");
  return {};
}

void XScreenGrabber::ReturnFrame(RgbaImagePtr image) {
  GetInstanceCapture()->ReturnFrame(std::move(image));
}

void XScreenGrabber::SetCalcDiffRect(bool on) { GetInstanceCapture()->SetCalcDiffRect(on); }

void XScreenGrabber::SetTargetFPS(int fps) { GetInstanceCapture()->SetTargetFPS(fps); }

void XScreenGrabber::Start() {
  if (task_.joinable()) return;
  task_ = std::thread(&XScreenGrabber::run, this, internal::FramePeriod(fps_));
}

void XScreenGrabber::Stop() {
  stop_.Stop();
  GetInstanceCapture()->WakeFrameWaiters();
}

std::vector<shmem::DirtyRectInfo> XScreenGrabber::GetNextDirtyRects() {
  std::lock_guard lock(rectsMu_);
  return lastRects_;
}

void XScreenGrabber::run(std::chrono::milliseconds period) {
  log::Printf("✓ Screen grabber started: FPS=%d, Zero-Copy Mode Enabled", fps_);
  internal::FrameWaitPolicy policy(period);
  shmem::FrameWait lastWait = shmem::FrameWait::kReady;
  int count = 0;
  while (!stop_.stopped()) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool grabbed = grabOne();
    if (grabbed) {
      policy.FrameAfter(lastWait);
      ++count;
    }
    lastWait = waitForFrame(policy.Timeout(grabbed, std::chrono::steady_clock::now() - t0));
  }
  log::Printf("✓ Screen grabber stopped. Total: %d, Dropped: %d", count, frameDropCount_);
  frames_.Close();
  rawFrames_.Close();
}

shmem::FrameWait XScreenGrabber::waitForFrame(std::chrono::milliseconds timeout) {
  shmem::FrameWait wait = waiter_(readIdx_, timeout);
  if (wait == shmem::FrameWait::kNoRing) stop_.WaitFor(timeout);
  return wait;
}

bool XScreenGrabber::grabOne() {
  std::optional<shmem::RawFrame> raw = readNewest();
  if (!raw) return false;
  frametrace::Mark(frametrace::Stage::kGrabbed, raw->Sequence);
  {
    std::lock_guard lock(rectsMu_);
    lastRects_ = raw->DirtyRects;
  }
  if (auto refused = rawFrames_.TryPush(std::move(*raw))) deliverCopy(*refused);
  return true;
}

// A grabber that fell behind the desk skips to the newest frame at once: reading one frame per
// period would keep it a constant number of frames late for good. A read only looks at a slot's
// header, so the frames skipped cost nothing; their changed rectangles go with the newest.
std::optional<shmem::RawFrame> XScreenGrabber::readNewest() {
  std::optional<shmem::RawFrame> newest;
  for (;;) {
    auto raw = source_(readIdx_);
    if (!raw || !*raw) return newest;
    if (newest)
      (*raw)->DirtyRects =
          shmem::MergeDirtyRects(newest->DirtyRects, std::move((*raw)->DirtyRects));
    newest = std::move(**raw);
  }
}

// The consumer lags by a whole raw queue: a copy keeps the frame even after the desk reuses its
// slot; when the copy does not fit either, it goes back to the pool.
void XScreenGrabber::deliverCopy(const shmem::RawFrame& raw) {
  auto image = GetInstanceCapture()->CaptureFromSharedMemoryWithData(raw);
  if (!image || !*image) {
    ++frameDropCount_;
    return;
  }
  if (auto refused = frames_.TryPush(std::move(*image))) {
    ReturnFrame(std::move(*refused));
    ++frameDropCount_;
  }
}

}  // namespace qv::capture

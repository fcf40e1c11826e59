#include "capture/capture_engine.h"

#include <algorithm>
#include <mutex>
#include <tuple>

#include "capture/screen_metrics.h"
#include "common/log.h"

namespace qv::capture {
namespace {

std::mutex instance_mu;
std::shared_ptr<CaptureEngine> instance;  // guarded by instance_mu

std::shared_ptr<CaptureEngine> MakeEngine(int64_t width, int64_t height) {
  // One zero replaces both parts: (1920, 0) becomes the full virtual-screen size, not 1920 by its
  // height.
  if (width == 0 || height == 0) std::tie(width, height) = VirtualScreenSize();
  return std::make_shared<CaptureEngine>(width, height);
}

// Rows are laid out stride bytes apart in the ring; a row whose source would run past the end of
// the frame's data (a header that lies about its size) is left as the pool gave it.
void CopyRows(const shmem::RawFrame& raw, RgbaImage& image) {
  const auto row_bytes = static_cast<size_t>(raw.Width * 4);
  const size_t data_size = raw.Data.size();
  for (int64_t y = 0; y < raw.Height; ++y) {
    const auto offset = static_cast<size_t>(y * raw.Stride);
    // Testing offset first keeps the subtraction from wrapping. For rows of 400 bytes, a stride of
    // 416 and 800 bytes of data, row 1 starts at 416 with only 384 bytes left, so it is skipped.
    if (offset > data_size || row_bytes > data_size - offset) continue;
    std::copy_n(raw.Data.data() + offset, row_bytes,
                image.pix.data() + static_cast<size_t>(y * image.stride));
  }
}

}  // namespace

std::pair<int64_t, int64_t> CaptureEngine::GetResolution() const {
  return {width_.load(), height_.load()};
}

Result<std::optional<shmem::RawFrame>> CaptureEngine::CaptureRawFromSharedMemory(
    std::atomic<int64_t>& readIdx) const {
  auto ring = shmem::GetFrameSharedMemory();
  if (!ring) return std::nullopt;
  return ring->ReadRawFrame(readIdx);
}

shmem::FrameWait CaptureEngine::WaitForFrame(int64_t readIdx,
                                             std::chrono::milliseconds timeout) const {
  auto ring = shmem::GetFrameSharedMemory();
  if (!ring) return shmem::FrameWait::kNoRing;
  return ring->WaitForFrame(readIdx, timeout);
}

void CaptureEngine::WakeFrameWaiters() const {
  if (auto ring = shmem::GetFrameSharedMemory()) ring->WakeFrameWaiters();
}

Result<RgbaImagePtr> CaptureEngine::CaptureFromSharedMemoryWithData(
    const shmem::RawFrame& raw) const {
  auto ring = shmem::GetFrameSharedMemory();
  if (!ring) return nullptr;
  RgbaImagePtr image = ring->GetBuffer(raw.Width, raw.Height);
  // Rows without padding can go in one copy, bounded by the shorter of the two buffers; otherwise
  // the padding must be dropped row by row.
  if (raw.Stride == raw.Width * 4) {
    std::copy_n(raw.Data.data(), std::min(raw.Data.size(), image->pix.size()), image->pix.data());
  } else {
    CopyRows(raw, *image);
  }
  return image;
}

Status CaptureEngine::Reinit() {
  log::Printf("[CAPTURE] Re-initializing capture engine for new resolution...");
  auto ring = shmem::GetFrameSharedMemory();
  if (!ring) return {};
  QV_RETURN_IF_ERROR(ring->Reopen());
  auto [new_width, new_height] = ring->GetResolution();
  width_ = new_width;
  height_ = new_height;
  log::Printf("[CAPTURE] Capture engine re-initialized: %lldx%lld",
              static_cast<long long>(new_width), static_cast<long long>(new_height));
  return {};
}

void CaptureEngine::SetTargetFPS(int fps) const {
  auto ring = shmem::GetFrameSharedMemory();
  if (!ring) {
    log::Printf("[CAPTURE] ⚠ SetTargetFPS: FrameSharedMemory instance is nil, cannot set FPS=%d",
                fps);
    return;
  }
  ring->SetTargetFPS(static_cast<uint32_t>(fps));
}

void CaptureEngine::SetCalcDiffRect(bool on) const {
  if (auto ring = shmem::GetFrameSharedMemory()) ring->SetCalcDiffRect(on ? 1 : 0);
}

void CaptureEngine::ReturnFrame(RgbaImagePtr image) const {
  auto ring = shmem::GetFrameSharedMemory();
  // The pool belongs to the ring, so without a ring the image is not pooled and this pointer to it
  // is just dropped.
  if (ring && image) ring->ReturnBuffer(std::move(image));
}

std::shared_ptr<CaptureEngine> NewCaptureEngine(int64_t width, int64_t height) {
  auto engine = MakeEngine(width, height);
  std::lock_guard lock(instance_mu);
  // Whoever still holds the previous engine keeps it alive through their own shared pointer; only
  // later lookups get the new one.
  instance = engine;
  return engine;
}

std::shared_ptr<CaptureEngine> GetInstanceCapture() {
  std::lock_guard lock(instance_mu);
  // Made while the lock is held, so two first callers cannot each make an engine. It calls
  // MakeEngine because NewCaptureEngine would lock instance_mu a second time, and the mutex is not
  // recursive.
  if (!instance) instance = MakeEngine(0, 0);
  return instance;
}

void ResetInstanceCaptureForTesting() {
  std::lock_guard lock(instance_mu);
  instance.reset();
}

}  // namespace qv::capture

#include "shmem/frame_shared.h"

#include "common/log.h"
#include "shmem/change_wait.h"
#include "shmem/internal/frame_ring.h"
#include "shmem/internal/image_pool.h"
#include "shmem/mapped_field.h"

namespace qv::shmem {
namespace {

using internal::FrameRingView;
using ll = long long;

struct Installed {
  std::mutex mu;
  std::shared_ptr<FrameSharedMemory> ring;
};

Installed& ProcessRing() {
  static Installed installed;
  return installed;
}

}  // namespace

struct FrameSharedMemory::Impl {
  explicit Impl(OpenHooks h) : hooks(std::move(h)) {}

  // The current view, or an empty one when closed. Holders keep the view mapped.
  FrameRingView Snapshot() const {
    std::lock_guard lock(state_mu);
    return ring;
  }

  void SetRing(FrameRingView next) {
    FrameRingView previous;
    {
      std::lock_guard lock(state_mu);
      previous = std::exchange(ring, std::move(next));
    }
    // A reader asleep on the old view looks at the new one at once.
    Wake(previous);
    pool.Clear();
  }

  static void Wake(const FrameRingView& ring) {
    if (ring.view) WakeWaiters(ring.view->data() + kFrameWakeWordOffset);
  }

  const OpenHooks hooks;
  // Held by ReadRawFrame, Reopen and Close: a read never overlaps the view being replaced.
  std::mutex io_mu;
  // Guards ring; never held across a blocking step, so control writes do not wait for a Reopen.
  mutable std::mutex state_mu;
  FrameRingView ring;
  internal::ImagePool pool;
};

FrameSharedMemory::FrameSharedMemory(std::string name) : name_(std::move(name)) {}

FrameSharedMemory::~FrameSharedMemory() = default;

Result<std::shared_ptr<FrameSharedMemory>> FrameSharedMemory::NewFrameSharedMemory(
    const std::string& name, int64_t /*max_width*/, int64_t /*max_height*/, int64_t retry_seconds,
    OpenHooks hooks) {
  QV_ASSIGN_OR_RETURN(auto ring, internal::OpenFrameRing(name, retry_seconds, hooks));
  std::shared_ptr<FrameSharedMemory> object(new FrameSharedMemory(name));
  object->impl_ = std::make_unique<Impl>(std::move(hooks));
  object->impl_->SetRing(std::move(ring));
  SetFrameSharedMemory(object);
  return object;
}

Result<std::optional<RawFrame>> FrameSharedMemory::ReadRawFrame(std::atomic<int64_t>& read_index) {
  std::lock_guard io(impl_->io_mu);
  FrameRingView ring = impl_->Snapshot();
  if (!ring.view) return std::nullopt;
  return internal::ReadFrame(ring, read_index);
}

FrameWait FrameSharedMemory::WaitForFrame(int64_t read_index,
                                          std::chrono::milliseconds timeout) const {
  FrameRingView ring = impl_->Snapshot();
  if (!ring.view) return FrameWait::kNoRing;
  return internal::WaitForFrame(ring, read_index, timeout);
}

void FrameSharedMemory::WakeFrameWaiters() const { Impl::Wake(impl_->Snapshot()); }

RgbaImagePtr FrameSharedMemory::GetBuffer(int64_t width, int64_t height) {
  return impl_->pool.Get(width, height);
}

void FrameSharedMemory::ReturnBuffer(RgbaImagePtr image) { impl_->pool.Put(std::move(image)); }

void FrameSharedMemory::SetTargetFPS(uint32_t fps) {
  FrameRingView ring = impl_->Snapshot();
  if (!ring.view) {
    log::Printf("[FRAME_SHMEM] ⚠ SetTargetFPS: control block is nil, cannot set FPS=%u", fps);
    return;
  }
  QV_MAPPED_FIELD(ring.view->data(), FrameOutputControl, TargetFPS).store(fps);
  log::Printf("[FRAME_SHMEM] ✓ SetTargetFPS: %u written to shared memory", fps);
}

void FrameSharedMemory::SetCalcDiffRect(uint32_t value) {
  FrameRingView ring = impl_->Snapshot();
  if (ring.view) QV_MAPPED_FIELD(ring.view->data(), FrameOutputControl, CalcDiffRect).store(value);
}

std::pair<int64_t, int64_t> FrameSharedMemory::GetResolution() const {
  FrameRingView ring = impl_->Snapshot();
  if (!ring.view) return {0, 0};
  uint8_t* base = ring.view->data();
  return {QV_MAPPED_FIELD(base, FrameOutputControl, FrameWidth).load(),
          QV_MAPPED_FIELD(base, FrameOutputControl, FrameHeight).load()};
}

std::pair<int64_t, int64_t> FrameSharedMemory::GetStats() const {
  FrameRingView ring = impl_->Snapshot();
  if (!ring.view) return {0, 0};
  uint8_t* base = ring.view->data();
  return {QV_MAPPED_FIELD(base, FrameOutputControl, FramesProduced).load(),
          QV_MAPPED_FIELD(base, FrameOutputControl, FramesConsumed).load()};
}

std::string FrameSharedMemory::GetFrameInfo() const {
  auto [width, height] = GetResolution();
  auto [produced, consumed] = GetStats();
  return Sprintf("Frames: %lldx%lld, Produced=%lld, Consumed=%lld, Dropped=%lld", ll(width),
                 ll(height), ll(produced), ll(consumed), ll(produced - consumed));
}

Status FrameSharedMemory::Reopen() {
  std::lock_guard io(impl_->io_mu);
  log::Printf("[FRAME_SHMEM] Reopening shared memory: %s", name_.c_str());
  impl_->SetRing({});
  QV_ASSIGN_OR_RETURN(auto ring, internal::OpenFrameRing(name_, 5, impl_->hooks));
  impl_->SetRing(std::move(ring));
  SetFrameSharedMemory(shared_from_this());
  auto [width, height] = GetResolution();
  log::Printf("[FRAME_SHMEM] Reopen successful. New size: %lldx%lld", ll(width), ll(height));
  return {};
}

Status FrameSharedMemory::Close() {
  std::lock_guard io(impl_->io_mu);
  impl_->SetRing({});
  return {};
}

std::shared_ptr<FrameSharedMemory> GetFrameSharedMemory() {
  Installed& installed = ProcessRing();
  std::lock_guard lock(installed.mu);
  return installed.ring;
}

void SetFrameSharedMemory(std::shared_ptr<FrameSharedMemory> ring) {
  Installed& installed = ProcessRing();
  std::shared_ptr<FrameSharedMemory> previous;
  std::lock_guard lock(installed.mu);
  previous = std::exchange(installed.ring, std::move(ring));
}

std::vector<DirtyRectInfo> MergeDirtyRects(const std::vector<DirtyRectInfo>& earlier,
                                           std::vector<DirtyRectInfo> later) {
  if (earlier.empty() || later.empty() || earlier.size() + later.size() > kMaxMergedRects) {
    return {};
  }
  later.insert(later.begin(), earlier.begin(), earlier.end());
  return later;
}

}  // namespace qv::shmem

#include "rtc/control/resize_handshake.h"

#include <utility>

#include "common/log.h"
#include "shmem/shared.h"

namespace qv::rtc::control {

ResizeHandshake::ResizeHandshake(Confirm confirm, ResizeTiming timing, TimedOut timedOut)
    : confirm_(std::move(confirm)), timedOut_(std::move(timedOut)), timing_(timing) {}

ResizeHandshake::~ResizeHandshake() { Stop(); }

bool ResizeHandshake::Request(int64_t width, int64_t height) {
  std::lock_guard lock(mu_);
  std::shared_ptr<shmem::SharedMemory> ring = shmem::GetSharedMemory();
  if (!ring || stopping_) return false;
  // Posted under the lock, so that an acknowledgment read under it always belongs to the
  // newest request this handshake knows of.
  ring->RequestResize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  pending_ = Size{width, height};
  ++generation_;
  if (!waiter_.joinable()) waiter_ = std::thread([this] { run(); });
  wake_.notify_all();
  return true;
}

void ResizeHandshake::Stop() {
  std::thread joined;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    joined = std::move(waiter_);
  }
  wake_.notify_all();
  if (joined.joinable()) joined.join();
}

void ResizeHandshake::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
    Size size;
    std::optional<bool> acknowledged = awaitNewest(lock, size);
    if (!acknowledged) return;
    pending_.reset();
    lock.unlock();
    if (*acknowledged) {
      log::Printf("✓ Resize acknowledged by desk. Refreshing stream flow...");
      confirm_(size.width, size.height);
    } else {
      log::Printf("⚠ Resize acknowledgment timeout!");
      if (timedOut_) timedOut_();
    }
    lock.lock();
  }
}

std::optional<bool> ResizeHandshake::awaitNewest(std::unique_lock<std::mutex>& lock, Size& size) {
  uint64_t waitingFor = 0;
  int checks = 0;
  while (!stopping_) {
    if (waitingFor != generation_) {  // a newer request restarts the wait with its own checks
      waitingFor = generation_;
      size = *pending_;
      checks = 0;
    }
    if (checks == timing_.checks) return false;
    wake_.wait_for(lock, timing_.interval, [&] { return stopping_ || waitingFor != generation_; });
    if (stopping_ || waitingFor != generation_) continue;
    ++checks;
    std::shared_ptr<shmem::SharedMemory> ring = shmem::GetSharedMemory();
    if (!ring || ring->IsResizeAcknowledged()) return true;
  }
  return std::nullopt;
}

}  // namespace qv::rtc::control

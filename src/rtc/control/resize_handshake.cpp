#include "rtc/control/resize_handshake.h"

#include <utility>

#include "common/log.h"
#include "shmem/shared.h"

namespace qv::rtc::control {

ResizeHandshake::ResizeHandshake(Confirm confirm, ResizeTiming timing, TimedOut timedOut)
    : confirm(std::move(confirm)), timedOut(std::move(timedOut)), timing(timing) {}

ResizeHandshake::~ResizeHandshake() { Stop(); }

bool ResizeHandshake::Request(int64_t width, int64_t height) {
  std::lock_guard lock(mu);
  std::shared_ptr<shmem::SharedMemory> ring = shmem::GetSharedMemory();
  if (!ring || stopping) return false;
  // Posted under the lock, so that an acknowledgment read under it always belongs to the
  // newest request this handshake knows of.
  ring->RequestResize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  pending = Size{width, height};
  ++generation;
  if (!waiter.joinable()) waiter = std::thread([this] { run(); });
  wake.notify_all();
  return true;
}

void ResizeHandshake::Stop() {
  std::thread joined;
  {
    std::lock_guard lock(mu);
    stopping = true;
    joined = std::move(waiter);
  }
  wake.notify_all();
  if (joined.joinable()) joined.join();
}

void ResizeHandshake::run() {
  std::unique_lock lock(mu);
  for (;;) {
    wake.wait(lock, [this] { return stopping || pending.has_value(); });
    Size size;
    std::optional<bool> acknowledged = awaitNewest(lock, size);
    if (!acknowledged) return;
    pending.reset();
    lock.unlock();
    if (*acknowledged) {
      log::Printf("✓ Resize acknowledged by desk. Refreshing stream flow...");
      confirm(size.width, size.height);
    } else {
      log::Printf("⚠ Resize acknowledgment timeout!");
      if (timedOut) timedOut();
    }
    lock.lock();
  }
}

std::optional<bool> ResizeHandshake::awaitNewest(std::unique_lock<std::mutex>& lock, Size& size) {
  uint64_t waitingFor = 0;
  int checks = 0;
  while (!stopping) {
    if (waitingFor != generation) {  // a newer request restarts the wait with its own checks
      waitingFor = generation;
      size = *pending;
      checks = 0;
    }
    if (checks == timing.checks) return false;
    wake.wait_for(lock, timing.interval, [&] { return stopping || waitingFor != generation; });
    if (stopping || waitingFor != generation) continue;
    ++checks;
    std::shared_ptr<shmem::SharedMemory> ring = shmem::GetSharedMemory();
    if (!ring || ring->IsResizeAcknowledged()) return true;
  }
  return std::nullopt;
}

}  // namespace qv::rtc::control

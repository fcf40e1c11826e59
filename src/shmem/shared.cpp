#include "shmem/shared.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/log.h"
#include "shmem/change_wait.h"
#include "shmem/mapped_field.h"

namespace qv::shmem {
namespace {

using ll = long long;

struct Installed {
  std::mutex mu;
  std::shared_ptr<SharedMemory> ring;
  int64_t mouse_x = 0;
  int64_t mouse_y = 0;
};

Installed& Process() {
  static Installed installed;
  return installed;
}

// Tries name once, then once a second while i < retry.
std::optional<SectionHandle> OpenWithRetry(const std::string& name, int64_t retry,
                                           const OpenHooks& hooks) {
  for (int64_t i = 0;; ++i) {
    // The system error is not reported: the failure names the section instead.
    if (auto handle = hooks.open(name)) return std::move(*handle);
    if (i == 0 && retry > 0) {
      log::Printf("[SHMEM] Input shared memory not found, waiting for qvdesk...");
    }
    if (retry <= 0) return std::nullopt;
    hooks.wait_one_second();
    if (i + 1 >= retry) return std::nullopt;
  }
}

Result<Mapping> MapRing(SectionHandle handle) {
  auto view = MapSection(std::move(handle));
  if (!view) {
    log::Printf("[SHMEM] MapViewOfFile error: %s", view.error().message().c_str());
    return Fail(Sprintf("MapViewOfFile failed: %s", view.error().message().c_str()));
  }
  if (view->size() < sizeof(RingBuffer)) {
    std::string message = Sprintf("input section is %zu bytes, shorter than the %zu-byte ring",
                                  view->size(), sizeof(RingBuffer));
    log::Printf("[SHMEM] ERROR: %s", message.c_str());
    return Fail(std::move(message));
  }
  return view;
}

}  // namespace

SharedMemory::SharedMemory(std::string name, std::string session_id, Mapping view)
    : name_(std::move(name)), session_id_(std::move(session_id)), view_(std::move(view)) {}

void SharedMemory::WriteEvent(const InputEvent& e) {
  std::lock_guard lock(mu_);
  if (!view_) return;
  uint8_t* base = view_.data();
  if (e.EventType == kEventMouseMove || e.EventType == kEventMouseButton) {
    QV_MAPPED_FIELD(base, RingBuffer, LatestCursorX).store(e.MouseX);
    QV_MAPPED_FIELD(base, RingBuffer, LatestCursorY).store(e.MouseY);
  }
  auto write_index = QV_MAPPED_FIELD(base, RingBuffer, WriteIndex);
  auto read_index = QV_MAPPED_FIELD(base, RingBuffer, ReadIndex);
  uint64_t w = write_index.load(std::memory_order_relaxed);  // this lock is its only writer
  uint64_t r = read_index.load(std::memory_order_acquire);
  if (w - r >= kInputRingSlots) {
    // Drop the oldest unread event, unless the desk has just consumed it itself.
    read_index.compare_exchange_strong(r, r + 1);
  }
  std::memcpy(base + offsetof(RingBuffer, Events) + (w % kInputRingSlots) * sizeof(InputEvent), &e,
              sizeof(InputEvent));
  write_index.store(w + 1, std::memory_order_release);
  WakeWaiters(InputWakeWord(base));
}

bool SharedMemory::WaitForRoom(uint64_t events, std::chrono::milliseconds timeout) const {
  constexpr std::chrono::milliseconds kLook(1);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const void* word = nullptr;
    uint32_t seen = 0;
    {
      std::lock_guard lock(mu_);
      if (!view_) return false;
      uint8_t* base = view_.data();
      uint64_t w = QV_MAPPED_FIELD(base, RingBuffer, WriteIndex).load(std::memory_order_relaxed);
      uint64_t r = QV_MAPPED_FIELD(base, RingBuffer, ReadIndex).load(std::memory_order_acquire);
      uint64_t unread = std::min(w - r, kInputRingSlots);
      if (kInputRingSlots - unread >= events) return true;
      word = InputReadWord(base);
      seen = static_cast<uint32_t>(r);
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    // Outside the lock, so that writes go on; should Close unmap the word meanwhile, the kernel
    // answers the wait with an error and the next look finds no view.
    WaitForChange(word, seen, std::min(kLook, std::chrono::ceil<std::chrono::milliseconds>(left)));
  }
}

void SharedMemory::RequestResize(uint32_t width, uint32_t height) {
  uint32_t counter = 0;
  {
    std::lock_guard lock(mu_);
    if (!view_) return;
    uint8_t* base = view_.data();
    QV_MAPPED_FIELD(base, RingBuffer, RequestedWidth).store(width);
    QV_MAPPED_FIELD(base, RingBuffer, RequestedHeight).store(height);
    // Stored after the size, so a desk that sees the new counter also sees the new size.
    auto resize_counter = QV_MAPPED_FIELD(base, RingBuffer, ResizeCounter);
    counter = resize_counter.load() + 1;
    resize_counter.store(counter, std::memory_order_release);
    // The desk sleeps on the event word between events; woken, it serves the request at once.
    WakeWaiters(InputWakeWord(base));
  }
  log::Printf("[SHMEM] Resize requested: %ux%u (counter: %u)", width, height, counter);
}

bool SharedMemory::IsResizeAcknowledged() const {
  std::lock_guard lock(mu_);
  if (!view_) return true;
  uint8_t* base = view_.data();
  return QV_MAPPED_FIELD(base, RingBuffer, ResizeCounter).load() ==
         QV_MAPPED_FIELD(base, RingBuffer, ResizeAck).load(std::memory_order_acquire);
}

int64_t SharedMemory::GetLatestHitTest() const {
  std::lock_guard lock(mu_);
  if (!view_) return 1;
  return QV_MAPPED_FIELD(view_.data(), RingBuffer, LatestHitTest).load();
}

std::string SharedMemory::GetInfo() const {
  return Sprintf("Shared Memory: %s (PID: %u, Handle: %llx)", name_.c_str(), pid_,
                 static_cast<unsigned long long>(handle_));
}

void SharedMemory::Close() {
  std::lock_guard lock(mu_);
  view_.Close();
}

Result<std::shared_ptr<SharedMemory>> NewSharedMemoryBySessionID(const std::string& session_id,
                                                                 int64_t retry,
                                                                 const OpenHooks& hooks) {
  QV_RETURN_IF_ERROR(ValidateSessionId(session_id));
  std::string name = "Local\\qvdesk_input_" + session_id;
  log::Printf("[SHMEM] Opening shared memory by session ID: %s (retry: %lld s)", name.c_str(),
              ll(retry));
  std::optional<SectionHandle> handle = OpenWithRetry(name, retry, hooks);
  if (!handle) {
    return Fail(
        Sprintf("failed to open shared memory: %s (qvdesk may not be running)", name.c_str()));
  }
  if (auto trusted = CheckSectionTrust(*handle, hooks.trust); !trusted) {
    std::string message =
        Sprintf("refusing %s: %s", name.c_str(), trusted.error().message().c_str());
    log::Printf("[SHMEM] ERROR: %s", message.c_str());
    return Fail(std::move(message));
  }
  QV_ASSIGN_OR_RETURN(auto view, MapRing(std::move(*handle)));
  auto ring = std::make_shared<SharedMemory>(name, session_id, std::move(view));
  SetSharedMemory(ring);
  log::Printf("[SHMEM] Connected to session %s successfully", session_id.c_str());
  return ring;
}

std::shared_ptr<SharedMemory> GetSharedMemory() {
  std::lock_guard lock(Process().mu);
  return Process().ring;
}

void SetSharedMemory(std::shared_ptr<SharedMemory> ring) {
  std::shared_ptr<SharedMemory> previous;
  std::lock_guard lock(Process().mu);
  previous = std::exchange(Process().ring, std::move(ring));
}

std::pair<int64_t, int64_t> GetLastMousePosition() {
  std::lock_guard lock(Process().mu);
  return {Process().mouse_x, Process().mouse_y};
}

void SetLastMousePosition(int64_t x, int64_t y) {
  std::lock_guard lock(Process().mu);
  Process().mouse_x = x;
  Process().mouse_y = y;
}

}  // namespace qv::shmem

// The input ring writer: the agent appends the input events the desk injects, posts resize
// requests, and reads back the desk's hit-test code.
//
// One input ring per process is installed process-wide by a successful open, beside the
// process-wide last mouse position. All operations are safe from any thread: WriteEvent calls
// are serialised by the ring's lock, and the ring never waits for the desk.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/error.h"
#include "shmem/input_layout.h"
#include "shmem/open_hooks.h"
#include "shmem/section.h"

namespace qv::shmem {

class SharedMemory {
 public:
  // view must hold at least sizeof(RingBuffer) bytes.
  SharedMemory(std::string name, std::string session_id, Mapping view);
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Appends e; on a full ring the oldest unread event is dropped.
  void WriteEvent(const InputEvent& e);
  // Waits until at least `events` slots are free, so that a burst of events (typed text) does not
  // drop its own first events on a desk that reads more slowly; at most timeout. False when the
  // desk made no such room in time, or without a view. A desk that wakes the read word
  // (InputReadWord) ends the wait at once, any other is looked at every millisecond.
  [[nodiscard]] bool WaitForRoom(uint64_t events, std::chrono::milliseconds timeout) const;
  void RequestResize(uint32_t width, uint32_t height);
  bool IsResizeAcknowledged() const;  // true without a view
  int64_t GetLatestHitTest() const;   // 1 without a view, as without a ring
  std::string GetInfo() const;

  // Unmaps; later writes do nothing.
  void Close();

  const std::string& name() const { return name_; }
  const std::string& session_id() const { return session_id_; }

 private:
  const std::string name_;
  const std::string session_id_;
  const uint32_t pid_ = 0;     // the desk's process is not known to the agent
  const uint64_t handle_ = 0;  // kept inside the mapping; reported as 0
  mutable std::mutex mu_;
  Mapping view_;  // guarded by mu_
};

// Opens "Local\qvdesk_input_<session id>", once a second while retry (seconds) lasts, always
// at least once, and installs the ring process-wide. An unsafe session id is refused before
// any attempt.
[[nodiscard]] Result<std::shared_ptr<SharedMemory>> NewSharedMemoryBySessionID(
    const std::string& session_id, int64_t retry, const OpenHooks& hooks = SystemOpenHooks());

// The process-wide input ring, or null. SetSharedMemory replaces it (tests clear it with null).
std::shared_ptr<SharedMemory> GetSharedMemory();
void SetSharedMemory(std::shared_ptr<SharedMemory> ring);

// The process-wide last mouse position, (0, 0) at start, written by MoveMouse.
std::pair<int64_t, int64_t> GetLastMousePosition();
void SetLastMousePosition(int64_t x, int64_t y);

}  // namespace qv::shmem

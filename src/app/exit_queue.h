// The exit queue: the one channel back to the main thread, which ends the process with the
// first entry. Producers (the HTTP server task, the signal watcher) offer without waiting; the
// room for two lets both deliver, and any later entry is dropped. Safe from any thread.
#pragma once

#include <cstddef>

#include "common/bounded_queue.h"
#include "common/error.h"
#include "common/log.h"

namespace qv::app {

inline constexpr size_t kExitQueueCapacity = 2;

class ExitQueue {
 public:
  ExitQueue() : queue_(kExitQueueCapacity) {}

  // Never blocks; false when the entry was dropped because the queue is full.
  bool Offer(Error reason) { return !queue_.TryPush(std::move(reason)).has_value(); }

  // Waits for the first entry.
  Error Wait() {
    // Nothing closes the queue, so Pop only returns with an entry.
    return *queue_.Pop();
  }

 private:
  BoundedQueue<Error> queue_;
};

// The process's last line for an exit-queue entry: "<entry>, exiting.".
inline void LogExit(const Error& reason) { log::Printf("%s, exiting.", reason.message().c_str()); }

}  // namespace qv::app

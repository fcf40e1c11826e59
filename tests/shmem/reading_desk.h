// A desk that reads the input ring more slowly than the agent writes: it takes one event at a
// time, on a thread of its own, and wakes a writer waiting for room after each, as the desk's
// reader does after each batch. Join waits until it has read the events it wanted.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "shmem/change_wait.h"
#include "shmem/input_layout.h"

namespace qv::testing {

class ReadingDesk {
 public:
  ReadingDesk(shmem::RingBuffer& ring, size_t wanted) : ring_(ring) {
    reader_ = std::thread([this, wanted] {
      std::atomic_ref write(ring_.WriteIndex);
      std::atomic_ref read(ring_.ReadIndex);
      while (events_.size() < wanted) {
        uint64_t r = read.load();
        if (r == write.load(std::memory_order_acquire)) {
          std::this_thread::yield();
          continue;
        }
        events_.push_back(ring_.Events[r % shmem::kInputRingSlots]);
        read.store(r + 1, std::memory_order_release);
        shmem::WakeWaiters(&ring_.ReadIndex);
      }
    });
  }
  ~ReadingDesk() {
    if (reader_.joinable()) reader_.join();
  }

  // The events read, once all wanted have been.
  const std::vector<shmem::InputEvent>& Join() {
    reader_.join();
    return events_;
  }

 private:
  shmem::RingBuffer& ring_;
  std::vector<shmem::InputEvent> events_;
  std::thread reader_;
};

}  // namespace qv::testing

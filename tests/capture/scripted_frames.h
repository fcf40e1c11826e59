// A frame source for screen grabber tests: hands out the frames it was given, advancing the
// grabber's counter as the ring does, then none. Either the desk writes one frame between two
// reads (every other read finds nothing new), or all the frames are already waiting. Tells the
// test once the grabber has asked past the last frame, which it does only after delivering the
// last one.
#pragma once

#include <future>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "capture/x_screen_grabber.h"

namespace qv::testing {

// A raw frame over bytes the test owns; a ring would point Data into its section.
inline shmem::RawFrame RawView(std::span<const uint8_t> data, int64_t width, int64_t height,
                               int64_t stride, uint16_t diff_flags = 0) {
  shmem::RawFrame raw;
  raw.Data = data;
  raw.Width = width;
  raw.Height = height;
  raw.Stride = stride;
  raw.DiffFlags = diff_flags;
  return raw;
}

class ScriptedFrames {
 public:
  enum class Arrival { kOneBetweenReads, kAllWaiting };

  explicit ScriptedFrames(std::vector<shmem::RawFrame> frames,
                          Arrival arrival = Arrival::kOneBetweenReads)
      : frames_(std::move(frames)), arrival_(arrival) {}

  capture::XScreenGrabber::FrameSource Source() {
    return [this](std::atomic<int64_t>& read_idx) -> Result<std::optional<shmem::RawFrame>> {
      if (arrival_ == Arrival::kOneBetweenReads && (reads_++ % 2) == 1) return std::nullopt;
      int64_t next = read_idx;
      if (next >= static_cast<int64_t>(frames_.size())) {
        std::call_once(exhausted_once_, [&] { exhausted_.set_value(); });
        return std::nullopt;
      }
      read_idx = next + 1;
      return frames_[static_cast<size_t>(next)];
    };
  }

  void WaitUntilExhausted() { exhausted_.get_future().wait(); }

 private:
  std::vector<shmem::RawFrame> frames_;
  const Arrival arrival_;
  int64_t reads_ = 0;  // the grabber's thread only
  std::once_flag exhausted_once_;
  std::promise<void> exhausted_;
};

// Receives until the queue is closed; a grabber closes its queues after its last log line.
template <class T>
std::vector<T> DrainUntilClosed(BoundedQueue<T>& queue) {
  std::vector<T> items;
  while (auto item = queue.Pop()) items.push_back(std::move(*item));
  return items;
}

}  // namespace qv::testing

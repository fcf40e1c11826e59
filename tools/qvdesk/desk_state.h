// What the desk's threads share: the pointer, typed text and wheel as the input events leave them
// (drawn by the frame writer) and the current frame size (used by the input reader's hit test).
// Thread-safe: every member takes the one lock.
#pragma once

#include <cstdint>
#include <mutex>

#include "qvdesk/input_echo.h"

namespace qv::desk {

struct Pointer {
  int64_t x = 0;
  int64_t y = 0;
  bool known = false;    // false until the first mouse event
  uint32_t buttons = 0;  // bit b set while button code b (1 left, 2 right, 3 middle) is down
  friend bool operator==(const Pointer&, const Pointer&) = default;
};

struct FrameSize {
  int64_t width = 0;
  int64_t height = 0;
};

class DeskState {
 public:
  Pointer pointer() const {
    std::lock_guard lock(mu_);
    return pointer_;
  }
  void SetPointer(const Pointer& pointer) {
    std::lock_guard lock(mu_);
    pointer_ = pointer;
  }
  InputEcho echo() const {
    std::lock_guard lock(mu_);
    return echo_;
  }
  void SetEcho(const InputEcho& echo) {
    std::lock_guard lock(mu_);
    echo_ = echo;
  }
  FrameSize frame_size() const {
    std::lock_guard lock(mu_);
    return frame_size_;
  }
  void SetFrameSize(FrameSize size) {
    std::lock_guard lock(mu_);
    frame_size_ = size;
  }

 private:
  mutable std::mutex mu_;
  Pointer pointer_;
  InputEcho echo_;
  FrameSize frame_size_;
};

}  // namespace qv::desk

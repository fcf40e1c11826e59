#include "shmem/events.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace qv::shmem {
namespace {

// Windows' wheel unit: one notch of a wheel.
constexpr int64_t kWheelDelta = 120;

uint64_t getTimestamp() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

InputEvent Stamped(uint64_t type) {
  InputEvent event{};
  event.EventType = type;
  event.Timestamp = getTimestamp();
  return event;
}

}  // namespace

InputEvent CreateKeyEvent(std::string_view key, uint64_t key_code, uint64_t action) {
  InputEvent event = Stamped(kEventKey);
  std::copy_n(key.data(), std::min(key.size(), kInputKeyBytes - 1), event.Key);
  event.KeyCode = key_code;
  event.Action = action;
  return event;
}

InputEvent CreateMouseMoveEvent(int64_t x, int64_t y) {
  InputEvent event = Stamped(kEventMouseMove);
  event.MouseX = x;
  event.MouseY = y;
  event.Action = kActionMove;
  return event;
}

InputEvent CreateMouseButtonEvent(int64_t x, int64_t y, uint64_t button, uint64_t action) {
  InputEvent event = Stamped(kEventMouseButton);
  event.MouseX = x;
  event.MouseY = y;
  event.MouseButton = button;
  event.Action = action;
  return event;
}

InputEvent CreateMouseScrollEvent(uint64_t hwnd, int64_t x, int64_t y, int64_t amount) {
  InputEvent event = Stamped(kEventWheel);
  event.Hwnd = hwnd;
  event.MouseX = x;
  event.MouseY = y;
  // Unsigned arithmetic wraps where a signed product could overflow.
  event.MouseButton = static_cast<uint64_t>(amount) * static_cast<uint64_t>(kWheelDelta);
  event.Action = amount > 0 ? kActionWheelUp : kActionWheelDown;
  return event;
}

InputEvent CreateHorizontalScrollEvent(int64_t x, int64_t y, int64_t amount) {
  InputEvent event = Stamped(kEventHorizontalWheel);
  event.MouseX = x;
  event.MouseY = y;
  constexpr int64_t kMostNotches = std::numeric_limits<int64_t>::max() / kWheelDelta;
  const int64_t notches = std::clamp(amount, -kMostNotches, kMostNotches);
  event.MouseButton = static_cast<uint64_t>(notches * kWheelDelta);
  event.Action = amount > 0 ? kActionWheelRight : kActionWheelLeft;
  return event;
}

}  // namespace qv::shmem

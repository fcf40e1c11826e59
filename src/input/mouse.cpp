#include "input/mouse.h"

#include <initializer_list>

#include "input/internal/ring.h"
#include "shmem/events.h"

namespace qv::input {
namespace {

// The desk's button codes.
constexpr uint64_t kLeft = 1;
constexpr uint64_t kRight = 2;
constexpr uint64_t kMiddle = 3;

uint64_t DeskButton(int64_t browser_button) {
  switch (browser_button) {
    case 1:
      return kMiddle;
    case 2:
      return kRight;
    default:
      return kLeft;
  }
}

uint64_t DeskButton(std::string_view name) {
  if (name == "right") return kRight;
  if (name == "middle") return kMiddle;
  return kLeft;
}

// Reads the position once, so a click's press and release carry the same point even if another
// thread moves the mouse between them.
bool WriteButton(const char* command, uint64_t button, std::initializer_list<uint64_t> actions) {
  auto ring = internal::RingFor(command);
  if (!ring) return false;
  auto [x, y] = shmem::GetLastMousePosition();
  for (uint64_t action : actions) {
    ring->WriteEvent(shmem::CreateMouseButtonEvent(x, y, button, action));
  }
  return true;
}

}  // namespace

bool MoveMouse(int64_t x, int64_t y) {
  // Stored before the ring is looked up, so later buttons and scrolls use this position even when
  // this move could not be written.
  shmem::SetLastMousePosition(x, y);
  auto ring = internal::RingFor("MoveMouse");
  if (!ring) return false;
  ring->WriteEvent(shmem::CreateMouseMoveEvent(x, y));
  return true;
}

bool MouseDown(int64_t button) {
  return WriteButton("MouseDown", DeskButton(button), {shmem::kActionPress});
}

bool MouseUp(int64_t button) {
  return WriteButton("MouseUp", DeskButton(button), {shmem::kActionRelease});
}

bool Click(std::string_view button, bool /*double_click*/) {
  return WriteButton("Click", DeskButton(button), {shmem::kActionPress, shmem::kActionRelease});
}

bool ScrollDir(int64_t amount, std::string_view direction) {
  auto ring = internal::RingFor("ScrollDir");
  if (!ring) return false;
  // Unsigned negation keeps INT64_MIN defined; its magnitude wraps to itself.
  int64_t magnitude = amount < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(amount)) : amount;
  // The sign of the input is dropped first: 120 and -120 both become -120 for "down" and 120 for
  // "up".
  if (direction == "down") amount = static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude));
  if (direction == "up") amount = magnitude;
  auto [x, y] = shmem::GetLastMousePosition();
  ring->WriteEvent(shmem::CreateMouseScrollEvent(0, x, y, amount));
  return true;
}

// A delta of 0 takes the "down" branch and still writes an event, with amount 0.
bool Scroll(int64_t delta) { return delta < 1 ? ScrollDir(delta, "down") : ScrollDir(delta, "up"); }

bool ScrollHorizontal(int64_t amount) {
  auto ring = internal::RingFor("ScrollHorizontal");
  if (!ring) return false;
  auto [x, y] = shmem::GetLastMousePosition();
  ring->WriteEvent(shmem::CreateHorizontalScrollEvent(x, y, amount));
  return true;
}

int64_t GetLatestHitTest() {
  // Fetched directly rather than through RingFor, so a missing ring prints nothing.
  std::shared_ptr<shmem::SharedMemory> ring = shmem::GetSharedMemory();
  return ring ? ring->GetLatestHitTest() : 1;
}

}  // namespace qv::input

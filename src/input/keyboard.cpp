#include "input/keyboard.h"

#include "input/internal/ring.h"
#include "shmem/events.h"

namespace qv::input {
namespace {

constexpr uint64_t kPressAndRelease = 2;

// Once the ring is full, the writer waits until the desk has read half of it, rather than
// waking for every two slots.
constexpr uint64_t kRefill = shmem::kInputRingSlots / 2;

uint64_t ActionOf(bool down) { return down ? shmem::kActionPress : shmem::kActionRelease; }

}  // namespace

bool SendKeyEvent(int64_t key_code, bool down, std::string_view text) {
  auto ring = internal::RingFor("SendKeyEvent");
  if (!ring) return false;
  ring->WriteEvent(shmem::CreateKeyEvent(text, static_cast<uint64_t>(key_code), ActionOf(down)));
  return true;
}

size_t TypeText(std::span<const Keystroke> keystrokes, std::chrono::milliseconds patience) {
  auto ring = internal::RingFor("TypeText");
  if (!ring) return 0;
  size_t typed = 0;
  for (const Keystroke& stroke : keystrokes) {
    if (!ring->WaitForRoom(kPressAndRelease, std::chrono::milliseconds::zero()) &&
        !ring->WaitForRoom(kRefill, patience)) {
      break;
    }
    const auto code = static_cast<uint64_t>(stroke.key_code);
    ring->WriteEvent(shmem::CreateKeyEvent(stroke.text, code, shmem::kActionPress));
    ring->WriteEvent(shmem::CreateKeyEvent(stroke.text, code, shmem::kActionRelease));
    ++typed;
  }
  return typed;
}

}  // namespace qv::input

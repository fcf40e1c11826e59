/*
 * Looks the ring up anew on each call and holds a shared reference until the one event is written.
 */
#include "input/keyboard.h"

#include "input/internal/ring.h"
#include "shmem/events.h"

namespace qv::input {

bool SendKeyEvent(int64_t key_code, bool down) {
  auto ring = internal::RingFor("SendKeyEvent");
  if (!ring) return false;
  uint64_t action = down ? shmem::kActionPress : shmem::kActionRelease;
  ring->WriteEvent(shmem::CreateKeyEvent("", static_cast<uint64_t>(key_code), action));
  return true;
}

}  // namespace qv::input

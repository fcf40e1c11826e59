// Sleeping on a word of shared memory until another process changes it. The input ring's writer
// wakes the desk each time it publishes an event, so an idle desk needs no polling and a new
// event is read at once. Both calls work across processes on a shared mapping.
#pragma once

#include <chrono>
#include <cstdint>

namespace qv::shmem {

// Wakes every thread, in any process, that sleeps in WaitForChange on word.
void WakeWaiters(const void* word);

// Sleeps while the 32-bit word still holds seen, until WakeWaiters or the timeout; it may also
// return early for no reason, so callers check what they wait for.
void WaitForChange(const void* word, uint32_t seen, std::chrono::milliseconds timeout);

}  // namespace qv::shmem

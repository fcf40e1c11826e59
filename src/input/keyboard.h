// Key commands from the browser, written as key events into the process-wide input ring.
// Returns true when an event was written; without an input ring it prints
// "SendKeyEvent: Shared memory not initialized" to standard output and returns false.
// Safe from any thread.
#pragma once

#include <cstdint>

namespace qv::input {

// A key event with the browser's key code, press when down, release otherwise, and no key text.
bool SendKeyEvent(int64_t key_code, bool down);

}  // namespace qv::input

// Key commands from the browser, written as key events into the process-wide input ring.
// Without an input ring each prints "<command>: Shared memory not initialized" to standard
// output and writes nothing. Safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv::input {

// A key event with the browser's key code, press when down, release otherwise, carrying text
// (the character the key typed; at most 31 bytes kept) or none. True when it was written.
bool SendKeyEvent(int64_t key_code, bool down, std::string_view text = {});

// One keystroke of typed text: a character (key code 0, the character as its text), or a key
// that types it by its code alone (Enter for a line break).
struct Keystroke {
  int64_t key_code = 0;
  std::string_view text;
};

// Writes each keystroke as a press and a release, in order. Before each it makes sure the ring
// has room for both, waiting for the desk to read when it has not (at most patience each time),
// so that text longer than the ring reaches a desk that reads more slowly in whole. Returns how
// many keystrokes were written: all, or fewer when the desk made no room within patience
// ("TypeText: Shared memory not initialized" and 0 without a ring).
size_t TypeText(std::span<const Keystroke> keystrokes, std::chrono::milliseconds patience);

}  // namespace qv::input

// Mouse and wheel commands from the browser, written as events into the process-wide input
// ring at the process-wide last mouse position. Each returns true when an event was written;
// without an input ring it prints "<command>: Shared memory not initialized" to standard output
// and returns false. Safe from any thread; the data-channel handler of a connection calls them.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::input {

// Records (x, y) as the last mouse position, also without a ring, then writes a move there.
bool MoveMouse(int64_t x, int64_t y);
// Browser button numbers: 1 is the middle button, 2 the right one, anything else the left one.
bool MouseDown(int64_t button);
bool MouseUp(int64_t button);
// "right", "middle", anything else left; a press and then a release. A double click writes the
// same two events: the desk's injection tells double clicks apart by their timing.
bool Click(std::string_view button, bool double_click);
// "down" scrolls by -|amount|, "up" by +|amount|, any other direction by amount as it is.
bool ScrollDir(int64_t amount, std::string_view direction);
// delta < 1 scrolls down, otherwise up.
bool Scroll(int64_t delta);
// A horizontal wheel event of amount notches, positive to the right. A kind of event of its own,
// which a desk that knows only the vertical wheel ignores.
bool ScrollHorizontal(int64_t amount);
// The desk's hit-test code under the cursor, 1 without an input ring.
int64_t GetLatestHitTest();

}  // namespace qv::input

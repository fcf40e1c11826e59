// Builders of the input ring's events, each stamped with the current time in milliseconds since
// the Unix epoch; every field not named is zero. Plain functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "shmem/input_layout.h"

namespace qv::shmem {

// key keeps at most its first 31 bytes, followed by zeros.
InputEvent CreateKeyEvent(std::string_view key, uint64_t key_code, uint64_t action);
InputEvent CreateMouseMoveEvent(int64_t x, int64_t y);
InputEvent CreateMouseButtonEvent(int64_t x, int64_t y, uint64_t button, uint64_t action);
// MouseButton carries amount * 120 in two's complement; wheel-up when amount > 0.
InputEvent CreateMouseScrollEvent(uint64_t hwnd, int64_t x, int64_t y, int64_t amount);
// MouseButton carries amount * 120 in two's complement, positive to the right; wheel-right when
// amount > 0. An amount beyond what fits saturates, so the sign always tells the direction.
InputEvent CreateHorizontalScrollEvent(int64_t x, int64_t y, int64_t amount);

}  // namespace qv::shmem

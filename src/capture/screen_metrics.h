// The size of the whole desktop, the capture subsystem's fallback frame size when no frame ring
// is open. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <utility>

namespace qv::capture {

// (width, height) of the virtual screen: every monitor together, in pixels.
std::pair<int64_t, int64_t> VirtualScreenSize();

}  // namespace qv::capture

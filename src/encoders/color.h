// Red/blue exchange on 4-byte pixels, in place. Used to hand blue-first frames to code that
// wants red first and back again. A call may spread its work over four threads and returns only
// when they are done; no two calls may work on the same buffer at once.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/image.h"

namespace qv::encoders {

// From this buffer length on, the exchange is split over four threads; below it one pass is
// cheaper than starting them.
inline constexpr size_t kSwapRBParallelFrom = 400000;

struct ByteRange {
  size_t begin = 0;
  size_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Exchanges byte 0 and byte 2 of every 4-byte group of the image's whole pixel buffer, row
// padding included; a second call restores the buffer.
void swapRB(RgbaImage& image);
void swapRB(std::span<uint8_t> pixels);

// The ranges one call works on for an n-byte buffer: one range below kSwapRBParallelFrom,
// else four, the first three of (n / 16) * 4 bytes each and the last up to n.
std::vector<ByteRange> SwapRBRanges(size_t n);

// One range's exchange on the calling thread; range must lie inside pixels and start at a
// multiple of 4. A trailing group too short to hold byte 2 is left alone.
void SwapRBRange(std::span<uint8_t> pixels, ByteRange range);

}  // namespace qv::encoders

#include "encoders/color.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace qv::encoders {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the word-wise exchange assumes byte 0 is the low byte");

// Byte 0 and byte 2 of a little-endian word trade places; written on whole words so the
// compiler can vectorise the loop.
inline uint32_t SwapWord(uint32_t v) {
  return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
}

}  // namespace

std::vector<ByteRange> SwapRBRanges(size_t n) {
  if (n < kSwapRBParallelFrom) return {{0, n}};
  const size_t chunk = (n / 16) * 4;
  return {{0, chunk}, {chunk, 2 * chunk}, {2 * chunk, 3 * chunk}, {3 * chunk, n}};
}

void SwapRBRange(std::span<uint8_t> pixels, ByteRange range) {
  uint8_t* p = pixels.data();
  size_t i = range.begin;
  for (; i + 4 <= range.end; i += 4) {
    uint32_t word;
    std::memcpy(&word, p + i, 4);
    word = SwapWord(word);
    std::memcpy(p + i, &word, 4);
  }
  if (i + 2 < range.end) std::swap(p[i], p[i + 2]);
}

void swapRB(std::span<uint8_t> pixels) {
  const std::vector<ByteRange> ranges = SwapRBRanges(pixels.size());
  std::vector<std::jthread> helpers;
  helpers.reserve(ranges.size() - 1);
  size_t inline_from = 0;
  // The last range runs on the caller; should a thread fail to start, its range runs here too.
  for (size_t k = 0; k + 1 < ranges.size(); ++k) {
    try {
      helpers.emplace_back([pixels, range = ranges[k]] { SwapRBRange(pixels, range); });
      inline_from = k + 1;
    } catch (const std::system_error&) {
      break;
    }
  }
  for (size_t k = inline_from; k < ranges.size(); ++k) SwapRBRange(pixels, ranges[k]);
}

void swapRB(RgbaImage& image) { swapRB(std::span<uint8_t>(image.pix)); }

}  // namespace qv::encoders

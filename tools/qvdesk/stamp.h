// The frame stamp: a frame counter and a capture time drawn into the top-left corner of every
// frame as large black and white blocks, so that a viewer downstream of lossy video coding
// (tests, the integration test, the browser page) can read them back from the decoded picture.
//
// Encoding (all numbers exact; the decoder in JavaScript follows the same rules):
//   - Blocks of 16 x 16 pixels in a grid of 16 columns x 10 rows at pixel (0, 0), so the stamp
//     covers x in [0, 256) and y in [0, 160). A block is white (B = G = R = 255) for bit 1 and
//     black (0, 0, 0) for bit 0; alpha is 255.
//   - Row 0 is the sync row: columns 0, 2, ..., 14 white, columns 1, 3, ..., 15 black.
//   - Rows 1-4 hold the frame counter, rows 5-8 the time in microseconds since the Unix epoch
//     (CLOCK_REALTIME), each as 64 bits, most significant bit first, left to right and top to
//     bottom: bit 63 of the counter is row 1 column 0, bit 0 is row 4 column 15.
//   - Row 9 is the check row: the XOR of the eight 16-bit words in rows 1-8 (each row read as a
//     16-bit number, column 0 its most significant bit), drawn the same way.
// Decoding: a block's value is the mean of (B + G + R) / 3 over its centre 8 x 8 pixels (block
// pixels 4 to 11 in x and y). white = the mean value of the eight white sync blocks, black = that
// of the eight black ones; the picture carries no stamp unless white - black >= 64. The threshold
// is (white + black) / 2; every sync block must lie on its side of it, a block above it reads 1,
// and the check row must match. Frames smaller than 256 x 160 carry a clipped, unreadable stamp.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::desk {

inline constexpr int kStampBlock = 16;
inline constexpr int kStampColumns = 16;
inline constexpr int kStampRows = 10;
inline constexpr int kStampWidth = kStampBlock * kStampColumns;  // 256
inline constexpr int kStampHeight = kStampBlock * kStampRows;    // 160

struct Stamp {
  uint64_t frame = 0;
  uint64_t micros = 0;  // CLOCK_REALTIME, microseconds since the Unix epoch

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Draws the stamp into a B, G, R, A picture (clipped to it).
void EncodeStamp(uint8_t* bgra, int64_t stride, int64_t width, int64_t height, const Stamp& stamp);

// Reads the stamp back; none when the picture is too small or carries no valid stamp.
std::optional<Stamp> DecodeStamp(const uint8_t* bgra, int64_t stride, int64_t width,
                                 int64_t height);

// The current CLOCK_REALTIME time in microseconds since the Unix epoch.
uint64_t RealtimeMicros();

}  // namespace qv::desk

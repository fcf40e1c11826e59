/*
 * Turns a frame counter and a time into a grid of black and white blocks and reads them back out
 * of a picture. Both directions meet in Rows, ten 16-bit words with one bit per block: encoding
 * fills the words and paints their bits, decoding measures the blocks, takes its threshold from
 * the sync row and rebuilds the words. CheckWord serves both, so a change to the layout has to be
 * made in RowsOf and DecodeStamp together.
 */
#include "qvdesk/stamp.h"

#include <time.h>

#include <array>

#include "qvdesk/canvas.h"

namespace qv::desk {
namespace {

using Rows = std::array<uint16_t, kStampRows>;

constexpr uint16_t kSyncRow = 0xAAAA;  // white, black, white, ... from column 0
constexpr int kMinContrast = 64;
constexpr int kCentreOffset = 4;
constexpr int kCentreSize = 8;

// Covers rows 1 to 8 only, so it gives the same word before row 9 is filled in as after it has
// been read.
uint16_t CheckWord(const Rows& rows) {
  uint16_t check = 0;
  for (int row = 1; row <= 8; ++row) check ^= rows[row];
  return check;
}

Rows RowsOf(const Stamp& stamp) {
  Rows rows{};
  rows[0] = kSyncRow;
  for (int word = 0; word < 4; ++word) {
    // The shifts run 48, 32, 16, 0, and the cast keeps the low 16 bits: a frame of 0x12345 becomes
    // the words 0, 0, 1, 0x2345.
    int shift = 48 - 16 * word;
    rows[1 + word] = static_cast<uint16_t>(stamp.frame >> shift);
    rows[5 + word] = static_cast<uint16_t>(stamp.micros >> shift);
  }
  rows[9] = CheckWord(rows);
  return rows;
}

bool Bit(uint16_t row_word, int column) { return (row_word >> (kStampColumns - 1 - column)) & 1; }

// Mean brightness of a block's centre, 0 to 255.
int BlockValue(const uint8_t* bgra, int64_t stride, int row, int column) {
  // Starting 4 pixels in leaves out the block's edges, where lossy coding mixes in the
  // neighbouring block's colour.
  int64_t x0 = int64_t{column} * kStampBlock + kCentreOffset;
  int64_t y0 = int64_t{row} * kStampBlock + kCentreOffset;
  int sum = 0;
  for (int64_t y = y0; y < y0 + kCentreSize; ++y) {
    const uint8_t* pixel = bgra + y * stride + x0 * 4;
    for (int x = 0; x < kCentreSize; ++x, pixel += 4) sum += pixel[0] + pixel[1] + pixel[2];
  }
  return sum / (3 * kCentreSize * kCentreSize);
}

}  // namespace

void EncodeStamp(uint8_t* bgra, int64_t stride, int64_t width, int64_t height, const Stamp& stamp) {
  Canvas canvas{bgra, stride, width, height};
  Rows rows = RowsOf(stamp);
  for (int row = 0; row < kStampRows; ++row) {
    for (int column = 0; column < kStampColumns; ++column) {
      uint8_t level = Bit(rows[row], column) ? 255 : 0;
      Rect block{int64_t{column} * kStampBlock, int64_t{row} * kStampBlock, kStampBlock,
                 kStampBlock};
      FillRect(canvas, block, {level, level, level});
    }
  }
}

std::optional<Stamp> DecodeStamp(const uint8_t* bgra, int64_t stride, int64_t width,
                                 int64_t height) {
  // BlockValue reads pixels without a bounds check, so this test has to come first.
  if (width < kStampWidth || height < kStampHeight) return std::nullopt;
  std::array<std::array<int, kStampColumns>, kStampRows> values;
  for (int row = 0; row < kStampRows; ++row) {
    for (int column = 0; column < kStampColumns; ++column) {
      values[row][column] = BlockValue(bgra, stride, row, column);
    }
  }
  int white = 0;
  int black = 0;
  for (int column = 0; column < kStampColumns; ++column) {
    (Bit(kSyncRow, column) ? white : black) += values[0][column];
  }
  // The sync row alternates, so each sum holds eight blocks.
  white /= kStampColumns / 2;
  black /= kStampColumns / 2;
  if (white - black < kMinContrast) return std::nullopt;
  // The threshold follows the picture's own levels: white 235 and black 16 give 125.
  int threshold = (white + black) / 2;

  Rows rows{};
  for (int row = 0; row < kStampRows; ++row) {
    for (int column = 0; column < kStampColumns; ++column) {
      rows[row] = static_cast<uint16_t>(rows[row] << 1 | (values[row][column] > threshold));
    }
  }
  if (rows[0] != kSyncRow || rows[9] != CheckWord(rows)) return std::nullopt;
  Stamp stamp;
  for (int word = 0; word < 4; ++word) {
    // The most significant word comes first, so each step moves the earlier words up by 16 bits,
    // undoing the shifts in RowsOf.
    stamp.frame = stamp.frame << 16 | rows[1 + word];
    stamp.micros = stamp.micros << 16 | rows[5 + word];
  }
  return stamp;
}

uint64_t RealtimeMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace qv::desk

// The read protocol: newest frame for a counter, skip-ahead when far behind, bounds checks on
// the slot header the desk wrote, and the agent's progress written back into the control block.
#include <algorithm>
#include <cstring>
#include <vector>

#include "shmem/change_wait.h"
#include "shmem/internal/frame_ring.h"
#include "shmem/mapped_field.h"

namespace qv::shmem::internal {
namespace {

// A reader more than this many frames behind jumps to the newest frame.
constexpr int64_t kMaxFramesBehind = 5;

// The header's data lies inside the ring, and so does every row a consumer reaches at Stride:
// row y spans [y * Stride, y * Stride + Width * 4) of Data. Rows never overlap: a consumer that
// copies the frame sizes its copy from Width and Height, which a stride below a row would let
// grow far beyond the data. Only a frame without any pixel has no rows to check; rows of no
// pixels (or pixels in no rows) are refused, as a consumer that copies row by row would walk
// through billions of empty rows for one frame.
bool FrameFits(const FrameSlotHeader& header, uint64_t total) {
  uint64_t offset = header.DataOffset;
  uint64_t size = header.DataSize;
  if (offset > total || size > total - offset) return false;
  if (header.Width == 0 && header.Height == 0) return true;
  if (header.Width == 0 || header.Height == 0) return false;
  if (uint64_t{header.Stride} < uint64_t{header.Width} * 4) return false;
  uint64_t last_row_start = uint64_t{header.Stride} * (header.Height - 1);  // < 2^64
  uint64_t extent = 0;
  if (__builtin_add_overflow(last_row_start, uint64_t{header.Width} * 4, &extent)) return false;
  return extent <= size;
}

std::vector<DirtyRectInfo> NonEmptyRects(const FrameSlotHeader& header) {
  std::vector<DirtyRectInfo> rects;
  int count = std::min<int>(header.RectCount, kMaxDirtyRects);
  for (int i = 0; i < count; ++i) {
    DirtyRectInfo rect = header.Rects[i];
    if (rect.Width != 0 && rect.Height != 0) rects.push_back(rect);
  }
  return rects;
}

// ReadIndex is only ever raised, even if another reader of this process got further.
void RaiseReadIndex(uint8_t* base, int64_t r) {
  auto read_index = QV_MAPPED_FIELD(base, FrameOutputControl, ReadIndex);
  int64_t current = read_index.load();
  while (current < r && !read_index.compare_exchange_weak(current, r)) {
  }
}

}  // namespace

Result<std::optional<RawFrame>> ReadFrame(const FrameRingView& ring,
                                          std::atomic<int64_t>& read_index) {
  uint8_t* base = ring.view->data();
  int64_t w = QV_MAPPED_FIELD(base, FrameOutputControl, WriteIndex).load(std::memory_order_acquire);
  int64_t r = read_index.load();
  if (r >= w) return std::nullopt;
  // r < w here, so the unsigned difference is exact even where the signed one would overflow.
  if (static_cast<uint64_t>(w) - static_cast<uint64_t>(r) > uint64_t{kMaxFramesBehind}) {
    r = w - 1;
    read_index.store(r);
  }
  RaiseReadIndex(base, r);
  uint64_t slot = static_cast<uint64_t>(r) % ring.slots;
  // One copy of the header, so the desk cannot change what was checked before it is used.
  FrameSlotHeader header;
  std::memcpy(&header, base + SlotHeaderOffset(slot), sizeof header);
  if (header.Magic != kFrameMagic) {
    return Fail(Sprintf("invalid frame header magic: 0x%08X", header.Magic));
  }
  if (!FrameFits(header, ring.total)) return Fail("frame data out of bounds");
  read_index.fetch_add(1);
  QV_MAPPED_FIELD(base, FrameOutputControl, FramesConsumed).fetch_add(1);
  return RawFrame{
      .Data = std::span<const uint8_t>(base + header.DataOffset, header.DataSize),
      .Width = header.Width,
      .Height = header.Height,
      .Stride = header.Stride,
      .DirtyRects = NonEmptyRects(header),
      .DiffFlags = header.DiffFlags,
      .view = ring.view,
      .Sequence = r,
  };
}

// A wait that ends before its timeout was a wake; the value may also have changed just before
// the sleep began, which is a publication all the same.
FrameWait WaitForFrame(const FrameRingView& ring, int64_t read_index,
                       std::chrono::milliseconds timeout) {
  uint8_t* base = ring.view->data();
  int64_t w = QV_MAPPED_FIELD(base, FrameOutputControl, WriteIndex).load(std::memory_order_acquire);
  if (w > read_index) return FrameWait::kReady;
  const auto start = std::chrono::steady_clock::now();
  WaitForChange(base + kFrameWakeWordOffset, static_cast<uint32_t>(w), timeout);
  return std::chrono::steady_clock::now() - start < timeout ? FrameWait::kWoken
                                                            : FrameWait::kTimedOut;
}

}  // namespace qv::shmem::internal

// Byte layout of the frame ring, the section the desk fills with captured frames.
// Shared with every desk: sizes and offsets are fixed, little-endian.
//
//   [0, 72)                 FrameOutputControl
//   [72, 72 + 256 N)        N FrameSlotHeader, slot i at 72 + 256 i
//   [72 + 256 N, ...)       N frame areas of W * H * 4 bytes (B, G, R, A)
//
// Publication: the desk writes a frame's pixels and slot header, then stores WriteIndex = n + 1
// with release order; a reader loads WriteIndex with acquire order before reading the slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::shmem {

inline constexpr uint32_t kFrameMagic = 0x43415054;  // "TPAC" in memory order
inline constexpr uint64_t kFrameControlSize = 72;
inline constexpr uint64_t kFrameSlotHeaderSize = 256;
inline constexpr int kMaxDirtyRects = 24;

struct DirtyRectInfo {
  uint16_t X;
  uint16_t Y;
  uint16_t Width;
  uint16_t Height;

  friend bool operator==(const DirtyRectInfo&, const DirtyRectInfo&) = default;
};

#pragma pack(push, 1)
struct FrameOutputControl {
  uint32_t Magic;
  uint32_t Version;
  uint64_t _Padding1;
  int64_t WriteIndex;
  int64_t ReadIndex;
  int64_t BufferSize;
  uint32_t FrameWidth;
  uint32_t FrameHeight;
  uint32_t CalcDiffRect;
  uint32_t TargetFPS;
  int64_t FramesProduced;
  int64_t FramesConsumed;
};

struct FrameSlotHeader {
  uint32_t Magic;
  uint8_t Reserved1[20];
  uint32_t Width;
  uint32_t Height;
  uint32_t Stride;
  uint32_t DataSize;
  uint64_t DataOffset;
  uint8_t Reserved2[8];
  uint16_t RectCount;
  uint16_t DiffFlags;
  DirtyRectInfo Rects[kMaxDirtyRects];
  uint8_t Reserved3[4];
};
#pragma pack(pop)

static_assert(sizeof(DirtyRectInfo) == 8);
static_assert(std::is_trivially_copyable_v<DirtyRectInfo>);

static_assert(sizeof(FrameOutputControl) == kFrameControlSize);
static_assert(std::is_trivially_copyable_v<FrameOutputControl>);
static_assert(offsetof(FrameOutputControl, Magic) == 0);
static_assert(offsetof(FrameOutputControl, Version) == 4);
static_assert(offsetof(FrameOutputControl, _Padding1) == 8);
static_assert(offsetof(FrameOutputControl, WriteIndex) == 16);
static_assert(offsetof(FrameOutputControl, ReadIndex) == 24);
static_assert(offsetof(FrameOutputControl, BufferSize) == 32);
static_assert(offsetof(FrameOutputControl, FrameWidth) == 40);
static_assert(offsetof(FrameOutputControl, FrameHeight) == 44);
static_assert(offsetof(FrameOutputControl, CalcDiffRect) == 48);
static_assert(offsetof(FrameOutputControl, TargetFPS) == 52);
static_assert(offsetof(FrameOutputControl, FramesProduced) == 56);
static_assert(offsetof(FrameOutputControl, FramesConsumed) == 64);

static_assert(sizeof(FrameSlotHeader) == kFrameSlotHeaderSize);
static_assert(std::is_trivially_copyable_v<FrameSlotHeader>);
static_assert(offsetof(FrameSlotHeader, Magic) == 0);
static_assert(offsetof(FrameSlotHeader, Width) == 24);
static_assert(offsetof(FrameSlotHeader, Height) == 28);
static_assert(offsetof(FrameSlotHeader, Stride) == 32);
static_assert(offsetof(FrameSlotHeader, DataSize) == 36);
static_assert(offsetof(FrameSlotHeader, DataOffset) == 40);
static_assert(offsetof(FrameSlotHeader, RectCount) == 56);
static_assert(offsetof(FrameSlotHeader, DiffFlags) == 58);
static_assert(offsetof(FrameSlotHeader, Rects) == 60);

// Bytes of a whole ring of n slots of width x height frames; 64-bit so 32-bit sizes cannot wrap.
constexpr uint64_t FrameRingBytes(uint64_t slots, uint32_t width, uint32_t height) {
  uint64_t frame_bytes = uint64_t{width} * height * 4;
  return kFrameControlSize + kFrameSlotHeaderSize * slots + slots * frame_bytes;
}
static_assert(FrameRingBytes(3, 1920, 1080) == 24'884'040);

// After each publication the desk wakes readers that sleep on the low 32 bits of WriteIndex
// (WakeWaiters/WaitForChange in change_wait.h), so a reader sees a new frame at once instead of
// at its next poll. A desk may not do so: a reader still looks again after a timeout.
inline constexpr uint64_t kFrameWakeWordOffset = offsetof(FrameOutputControl, WriteIndex);

constexpr uint64_t SlotHeaderOffset(uint64_t slot) {
  return kFrameControlSize + kFrameSlotHeaderSize * slot;
}

}  // namespace qv::shmem

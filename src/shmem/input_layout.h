// Byte layout of the input ring: the agent appends input events that the desk injects, posts
// resize requests, and reads back the desk's hit-test code. Shared with every desk.
//
// Publication: the writer fills slot (WriteIndex mod 256) and then stores WriteIndex + 1 with
// release order; the desk loads WriteIndex with acquire order and reads the slots below it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::shmem {

inline constexpr uint64_t kInputRingSlots = 256;
inline constexpr size_t kInputKeyBytes = 32;

enum InputEventType : uint64_t {
  kEventMouseMove = 1,
  kEventMouseButton = 2,
  kEventKey = 3,
  kEventWheel = 4,
  // A turn to the side (a tilting wheel, a touchpad's sideways swipe). A kind of its own, so that
  // a desk that does not know it ignores it rather than scrolling up or down.
  kEventHorizontalWheel = 5,
};

enum InputAction : uint64_t {
  kActionPress = 1,
  kActionRelease = 2,
  kActionMove = 3,
  kActionWheelUp = 4,
  kActionWheelDown = 5,
  kActionWheelRight = 6,  // horizontal wheel events only
  kActionWheelLeft = 7,
};

#pragma pack(push, 1)
struct InputEvent {
  uint64_t EventType;
  uint64_t Timestamp;  // milliseconds since the Unix epoch
  uint64_t Hwnd;
  int64_t MouseX;
  int64_t MouseY;
  uint64_t MouseButton;  // button code, or the wheel amount (two's complement) for either wheel
  uint64_t Action;
  char Key[kInputKeyBytes];  // at most 31 bytes of text, zero-filled after it
  uint64_t KeyCode;
  uint64_t Padding[2];
};

struct RingBuffer {
  uint64_t WriteIndex;
  uint64_t ReadIndex;
  uint64_t Size;
  int64_t LatestCursorX;
  int64_t LatestCursorY;
  int64_t LatestHitTest;
  uint32_t TargetFPS;
  uint32_t FullscreenIntent;
  uint32_t RequestedWidth;
  uint32_t RequestedHeight;
  uint32_t ResizeCounter;
  uint32_t ResizeAck;
  InputEvent Events[kInputRingSlots];
};
#pragma pack(pop)

static_assert(sizeof(InputEvent) == 112);
static_assert(std::is_trivially_copyable_v<InputEvent>);
static_assert(offsetof(InputEvent, EventType) == 0);
static_assert(offsetof(InputEvent, Timestamp) == 8);
static_assert(offsetof(InputEvent, Hwnd) == 16);
static_assert(offsetof(InputEvent, MouseX) == 24);
static_assert(offsetof(InputEvent, MouseY) == 32);
static_assert(offsetof(InputEvent, MouseButton) == 40);
static_assert(offsetof(InputEvent, Action) == 48);
static_assert(offsetof(InputEvent, Key) == 56);
static_assert(offsetof(InputEvent, KeyCode) == 88);
static_assert(offsetof(InputEvent, Padding) == 96);

// What a desk sleeps on while no event is new (shmem/change_wait.h): the low half of WriteIndex,
// which changes with every event the writer publishes.
static_assert(std::endian::native == std::endian::little);
inline const void* InputWakeWord(const uint8_t* ring) {
  return ring + offsetof(RingBuffer, WriteIndex);
}

// What a writer waiting for room sleeps on (SharedMemory::WaitForRoom): the low half of
// ReadIndex, which our desk wakes after each batch it consumes.
inline const void* InputReadWord(const uint8_t* ring) {
  return ring + offsetof(RingBuffer, ReadIndex);
}

static_assert(sizeof(RingBuffer) == 28'744);
static_assert(std::is_trivially_copyable_v<RingBuffer>);
static_assert(offsetof(RingBuffer, WriteIndex) == 0);
static_assert(offsetof(RingBuffer, ReadIndex) == 8);
static_assert(offsetof(RingBuffer, Size) == 16);
static_assert(offsetof(RingBuffer, LatestCursorX) == 24);
static_assert(offsetof(RingBuffer, LatestCursorY) == 32);
static_assert(offsetof(RingBuffer, LatestHitTest) == 40);
static_assert(offsetof(RingBuffer, TargetFPS) == 48);
static_assert(offsetof(RingBuffer, FullscreenIntent) == 52);
static_assert(offsetof(RingBuffer, RequestedWidth) == 56);
static_assert(offsetof(RingBuffer, RequestedHeight) == 60);
static_assert(offsetof(RingBuffer, ResizeCounter) == 64);
static_assert(offsetof(RingBuffer, ResizeAck) == 68);
static_assert(offsetof(RingBuffer, Events) == 72);

}  // namespace qv::shmem

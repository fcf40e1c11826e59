#include "shmem/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::shmem {
namespace {

// Milliseconds since the epoch on the system clock, to bracket the timestamps that the events
// carry.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

TEST(EventsTest, KeyTextKeepsItsFirst31BytesAndAZero) {
  std::string text(40, 'k');
  // Marks the cut: the x at index 30 is the last byte kept, and the y at index 31 must give way to
  // the terminating zero.
  text[30] = 'x';
  text[31] = 'y';
  InputEvent event = CreateKeyEvent(text, 13, kActionRelease);
  EXPECT_EQ(std::string(event.Key), text.substr(0, 31));
  EXPECT_EQ(event.Key[31], '\0');
  EXPECT_EQ(event.KeyCode, 13u);
  EXPECT_EQ(event.Action, uint64_t{kActionRelease});
  EXPECT_EQ(event.EventType, uint64_t{kEventKey});

  InputEvent short_key = CreateKeyEvent("Ab", 0, kActionPress);
  // Compares the full width of the field, so leftover bytes behind a short key would show.
  EXPECT_EQ(std::string(short_key.Key, kInputKeyBytes), std::string("Ab") + std::string(30, '\0'));
}

struct ScrollCase {
  int64_t amount;
  uint64_t button;
  uint64_t action;
};

// The amount is stored in the unsigned button field, so -2 notches become -240 modulo 2^64. An
// amount of zero counts as wheel down.
TEST(EventsTest, WheelAmountIs120PerNotchInTwosComplement) {
  const ScrollCase cases[] = {
      {3, 360, kActionWheelUp},
      {-2, uint64_t(-240), kActionWheelDown},
      {0, 0, kActionWheelDown},
  };
  for (const ScrollCase& c : cases) {
    InputEvent event = CreateMouseScrollEvent(0, 10, 20, c.amount);
    EXPECT_EQ(event.MouseButton, c.button) << c.amount;
    EXPECT_EQ(event.Action, c.action) << c.amount;
    EXPECT_EQ(event.EventType, uint64_t{kEventWheel});
    EXPECT_EQ(event.MouseX, 10);
    EXPECT_EQ(event.MouseY, 20);
  }
}

// A horizontal turn is a kind of its own, positive to the right; even an amount far beyond any
// wheel keeps its direction instead of wrapping into the other one.
TEST(EventsTest, HorizontalWheelIsItsOwnKindAndKeepsItsDirection) {
  constexpr int64_t kMost = INT64_MAX / 120;
  const ScrollCase cases[] = {
      {1, 120, kActionWheelRight},
      {-3, uint64_t(-360), kActionWheelLeft},
      {0, 0, kActionWheelLeft},
      {INT64_MAX, uint64_t(kMost * 120), kActionWheelRight},
      {INT64_MIN, uint64_t(-kMost * 120), kActionWheelLeft},
  };
  for (const ScrollCase& c : cases) {
    InputEvent event = CreateHorizontalScrollEvent(10, 20, c.amount);
    EXPECT_EQ(event.MouseButton, c.button) << c.amount;
    EXPECT_EQ(event.Action, c.action) << c.amount;
    EXPECT_EQ(event.EventType, uint64_t{kEventHorizontalWheel});
    EXPECT_EQ(event.MouseX, 10);
    EXPECT_EQ(event.MouseY, 20);
    EXPECT_EQ(event.Hwnd, 0u);
  }
}

TEST(EventsTest, EventsAreStampedAndOtherwiseZero) {
  uint64_t before = NowMs();
  InputEvent move = CreateMouseMoveEvent(-5, 7);
  InputEvent button = CreateMouseButtonEvent(1, 2, 3, kActionPress);
  uint64_t after = NowMs();
  for (const InputEvent& e : {move, button}) {
    EXPECT_GE(e.Timestamp, before);
    EXPECT_LE(e.Timestamp, after);
    EXPECT_EQ(e.Hwnd, 0u);
    EXPECT_EQ(e.KeyCode, 0u);
    EXPECT_EQ(e.Padding[0] | e.Padding[1], 0u);
  }
  EXPECT_EQ(move.EventType, uint64_t{kEventMouseMove});
  EXPECT_EQ(move.MouseX, -5);
  EXPECT_EQ(move.MouseY, 7);
  EXPECT_EQ(move.MouseButton, 0u);
  EXPECT_EQ(move.Action, uint64_t{kActionMove});
  EXPECT_EQ(button.EventType, uint64_t{kEventMouseButton});
  EXPECT_EQ(button.MouseButton, 3u);
  EXPECT_EQ(button.Action, uint64_t{kActionPress});
}

}  // namespace
}  // namespace qv::shmem

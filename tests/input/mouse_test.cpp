#include "input/mouse.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/log_capture.h"
#include "input/input_fixture.h"
#include "shmem/shared.h"

namespace qv::input {
namespace {

using shmem::InputEvent;

TEST_F(InputCommandTest, MoveThenRightClickWritesMovePressAndReleaseAtThePosition) {
  ASSERT_TRUE(MoveMouse(100, 200));
  ASSERT_TRUE(Click("right", false));
  // One event for the move and two for the click, its press and its release.
  ASSERT_EQ(Written(), 3u);
  InputEvent move = desk_.Event(0);
  EXPECT_EQ(move.EventType, uint64_t{shmem::kEventMouseMove});
  EXPECT_EQ(move.Action, uint64_t{shmem::kActionMove});
  EXPECT_EQ(move.MouseX, 100);
  EXPECT_EQ(move.MouseY, 200);
  for (uint64_t n : {1, 2}) {
    InputEvent button = desk_.Event(n);
    EXPECT_EQ(button.EventType, uint64_t{shmem::kEventMouseButton});
    EXPECT_EQ(button.MouseButton, 2u);
    EXPECT_EQ(button.Action,
              n == 1 ? uint64_t{shmem::kActionPress} : uint64_t{shmem::kActionRelease});
    EXPECT_EQ(button.MouseX, 100);
    EXPECT_EQ(button.MouseY, 200);
  }
  EXPECT_EQ(int64_t{desk_.ring().LatestCursorX}, 100);
  EXPECT_EQ(int64_t{desk_.ring().LatestCursorY}, 200);
  EXPECT_EQ(shmem::GetLastMousePosition(), std::make_pair(int64_t{100}, int64_t{200}));
}

// One command with the button code and the action that its single event must hold.
struct ButtonCase {
  std::function<bool()> command;
  uint64_t button;
  uint64_t action;
};

// The browser counts 0 left, 1 middle, 2 right, while the ring uses 1 left, 2 right, 3 middle, so
// 1 becomes 3 and 2 stays 2. A number outside that range, such as 7, is written as left.
TEST_F(InputCommandTest, BrowserButtonsMapToTheDesksCodes) {
  const ButtonCase cases[] = {
      {[] { return MouseDown(0); }, 1, shmem::kActionPress},
      {[] { return MouseDown(1); }, 3, shmem::kActionPress},
      {[] { return MouseDown(2); }, 2, shmem::kActionPress},
      {[] { return MouseDown(7); }, 1, shmem::kActionPress},
      {[] { return MouseUp(1); }, 3, shmem::kActionRelease},
      {[] { return MouseUp(2); }, 2, shmem::kActionRelease},
  };
  // The move writes an event too, so the count is taken after it and the first case starts at the
  // next index.
  MoveMouse(4, 5);
  uint64_t n = Written();
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(c.command());
    // Stepping n by one per case relies on each command writing exactly one event.
    InputEvent event = desk_.Event(n++);
    EXPECT_EQ(event.MouseButton, c.button);
    EXPECT_EQ(event.Action, c.action);
    EXPECT_EQ(event.MouseX, 4);
    EXPECT_EQ(event.MouseY, 5);
  }
}

TEST_F(InputCommandTest, ClickNamesMapToButtonsAndDoubleWritesTheSamePair) {
  // Names match by exact case: "Right" is not "right" and, like the empty name, falls back to the
  // left button, 1.
  const std::pair<std::string, uint64_t> cases[] = {
      {"right", 2}, {"middle", 3}, {"left", 1}, {"", 1}, {"Right", 1}};
  for (const auto& [name, button] : cases) {
    for (bool double_click : {false, true}) {
      SCOPED_TRACE(name + (double_click ? " double" : ""));
      uint64_t n = Written();
      ASSERT_TRUE(Click(name, double_click));
      // A double click also adds two events and not four, so nothing in the count tells it from a
      // single one.
      ASSERT_EQ(Written(), n + 2);
      EXPECT_EQ(desk_.Event(n).MouseButton, button);
      EXPECT_EQ(desk_.Event(n).Action, uint64_t{shmem::kActionPress});
      EXPECT_EQ(desk_.Event(n + 1).MouseButton, button);
      EXPECT_EQ(desk_.Event(n + 1).Action, uint64_t{shmem::kActionRelease});
    }
  }
}

struct ScrollCase {
  const char* title;
  std::function<bool()> command;
  int64_t wheel;  // MouseButton as a signed value
  uint64_t action;
  uint64_t type = shmem::kEventWheel;
};

// Each turn is one event at the pointer; a sideways turn is a kind of its own, so that a desk
// that knows only the vertical wheel never scrolls up or down on it.
TEST_F(InputCommandTest, ScrollAmountsAndDirections) {
  const ScrollCase cases[] = {
      {"Scroll(3)", [] { return Scroll(3); }, 360, shmem::kActionWheelUp},
      {"Scroll(-2)", [] { return Scroll(-2); }, -240, shmem::kActionWheelDown},
      {"Scroll(0)", [] { return Scroll(0); }, 0, shmem::kActionWheelDown},
      {"ScrollDir(5, down)", [] { return ScrollDir(5, "down"); }, -600, shmem::kActionWheelDown},
      {"ScrollDir(-5, up)", [] { return ScrollDir(-5, "up"); }, 600, shmem::kActionWheelUp},
      {"ScrollDir(7, left)", [] { return ScrollDir(7, "left"); }, 840, shmem::kActionWheelUp},
      {"ScrollDir(-7, left)", [] { return ScrollDir(-7, "left"); }, -840, shmem::kActionWheelDown},
      {"ScrollHorizontal(1)", [] { return ScrollHorizontal(1); }, 120, shmem::kActionWheelRight,
       shmem::kEventHorizontalWheel},
      {"ScrollHorizontal(-2)", [] { return ScrollHorizontal(-2); }, -240, shmem::kActionWheelLeft,
       shmem::kEventHorizontalWheel},
  };
  MoveMouse(30, 40);
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(c.title);
    uint64_t n = Written();
    ASSERT_TRUE(c.command());
    ASSERT_EQ(Written(), n + 1);
    InputEvent event = desk_.Event(n);
    EXPECT_EQ(event.EventType, c.type);
    EXPECT_EQ(static_cast<int64_t>(event.MouseButton), c.wheel);
    EXPECT_EQ(event.Action, c.action);
    EXPECT_EQ(event.MouseX, 30);
    EXPECT_EQ(event.MouseY, 40);
    EXPECT_EQ(event.Hwnd, 0u);
  }
}

TEST_F(InputCommandTest, HitTestComesFromTheRing) {
  // Written straight into the ring, in the place of the desk, since the command only reads it.
  desk_.ring().LatestHitTest = 12;
  EXPECT_EQ(GetLatestHitTest(), 12);
}

// One command with the full text it must print when there is no ring.
struct NoRingCase {
  std::function<bool()> command;
  std::string line;
};

TEST(InputWithoutRingTest, CommandsPrintTheirLineAndReturnFalse) {
  shmem::SetSharedMemory(nullptr);
  const NoRingCase cases[] = {
      {[] { return MoveMouse(9, 8); }, "MoveMouse: Shared memory not initialized\n"},
      {[] { return MouseDown(0); }, "MouseDown: Shared memory not initialized\n"},
      {[] { return MouseUp(0); }, "MouseUp: Shared memory not initialized\n"},
      {[] { return Click("left", true); }, "Click: Shared memory not initialized\n"},
      {[] { return ScrollDir(1, "up"); }, "ScrollDir: Shared memory not initialized\n"},
      {[] { return Scroll(-1); }, "ScrollDir: Shared memory not initialized\n"},
      {[] { return ScrollHorizontal(1); }, "ScrollHorizontal: Shared memory not initialized\n"},
  };
  for (const NoRingCase& c : cases) {
    qv::testing::StdoutCapture out;
    qv::testing::LogCapture log;
    EXPECT_FALSE(c.command());
    EXPECT_EQ(out.Text(), c.line);
    EXPECT_EQ(log.Text(), "");
  }
  // The position is kept even without a ring; the hit test falls back to 1.
  EXPECT_EQ(shmem::GetLastMousePosition(), std::make_pair(int64_t{9}, int64_t{8}));
  EXPECT_EQ(GetLatestHitTest(), 1);
  shmem::SetLastMousePosition(0, 0);
}

}  // namespace
}  // namespace qv::input

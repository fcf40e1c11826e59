/*
 * Drives the keyboard command against a real input ring and reads back what landed there. A key
 * event carries its code and action but no text or position, and with no ring the command prints
 * one line and returns false.
 */
#include "input/keyboard.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "input/input_fixture.h"

namespace qv::input {
namespace {

TEST_F(InputCommandTest, KeyEventsCarryTheCodeAndNoText) {
  ASSERT_TRUE(SendKeyEvent(65, true));
  ASSERT_TRUE(SendKeyEvent(65, false));
  // Each test gets its own ring, so the press is event 0 and the release event 1.
  for (uint64_t n : {0, 1}) {
    shmem::InputEvent event = desk_.Event(n);
    EXPECT_EQ(event.EventType, uint64_t{shmem::kEventKey});
    EXPECT_EQ(event.KeyCode, 65u);
    EXPECT_EQ(event.Action,
              n == 0 ? uint64_t{shmem::kActionPress} : uint64_t{shmem::kActionRelease});
    EXPECT_EQ(event.MouseX, 0);
    EXPECT_EQ(std::string(event.Key, shmem::kInputKeyBytes),
              std::string(shmem::kInputKeyBytes, '\0'));
  }
  // Keys leave the cursor where it was.
  EXPECT_EQ(int64_t{desk_.ring().LatestCursorX}, 0);
}

TEST(KeyboardWithoutRingTest, PrintsItsLineAndReturnsFalse) {
  // The ring is process-wide, so it is cleared here rather than assumed absent.
  shmem::SetSharedMemory(nullptr);
  qv::testing::StdoutCapture out;
  EXPECT_FALSE(SendKeyEvent(65, true));
  EXPECT_EQ(out.Text(), "SendKeyEvent: Shared memory not initialized\n");
}

}  // namespace
}  // namespace qv::input

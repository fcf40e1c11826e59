#include "input/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "input/input_fixture.h"
#include "shmem/reading_desk.h"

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

TEST_F(InputCommandTest, KeyEventsCarryTheirText) {
  ASSERT_TRUE(SendKeyEvent(50, true, "@"));
  ASSERT_TRUE(SendKeyEvent(0, false, "\xe2\x82\xac"));
  EXPECT_STREQ(desk_.Event(0).Key, "@");
  EXPECT_EQ(desk_.Event(0).KeyCode, 50u);
  EXPECT_STREQ(desk_.Event(1).Key, "\xe2\x82\xac");
  EXPECT_EQ(desk_.Event(1).Action, uint64_t{shmem::kActionRelease});
}

TEST_F(InputCommandTest, TextLongerThanTheRingReachesASlowDeskWholeAndInOrder) {
  constexpr size_t kChars = 1000;  // 2,000 events through 256 slots
  std::vector<std::string> texts;
  for (size_t i = 0; i < kChars; ++i)
    texts.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  std::vector<Keystroke> strokes;
  for (const std::string& text : texts) strokes.push_back({0, text});
  strokes.push_back({13, ""});  // a line break goes as Enter
  qv::testing::ReadingDesk desk(desk_.ring(), 2 * strokes.size());
  // The patience only keeps a broken test from hanging: the desk never pauses that long.
  EXPECT_EQ(TypeText(strokes, std::chrono::minutes(1)), strokes.size());
  const std::vector<shmem::InputEvent>& events = desk.Join();
  EXPECT_EQ(desk_.ring().ReadIndex, 2 * strokes.size());  // nothing was dropped
  for (size_t i = 0; i < strokes.size(); ++i) {
    for (size_t half : {0, 1}) {
      const shmem::InputEvent& event = events[2 * i + half];
      ASSERT_EQ(event.EventType, uint64_t{shmem::kEventKey});
      EXPECT_EQ(event.Action,
                half == 0 ? uint64_t{shmem::kActionPress} : uint64_t{shmem::kActionRelease});
      EXPECT_EQ(event.KeyCode, static_cast<uint64_t>(strokes[i].key_code));
      ASSERT_EQ(std::string(event.Key), strokes[i].text) << "keystroke " << i;
    }
  }
}

// A desk that never reads: the ring fills, the writer waits its patience once and stops, with no
// event of the text dropped by its own later ones.
TEST_F(InputCommandTest, TextStopsWhenTheDeskMakesNoRoom) {
  std::vector<Keystroke> strokes(300, Keystroke{0, "x"});
  EXPECT_EQ(TypeText(strokes, std::chrono::milliseconds(5)), shmem::kInputRingSlots / 2);
  EXPECT_EQ(desk_.ring().WriteIndex, shmem::kInputRingSlots);
  EXPECT_EQ(desk_.ring().ReadIndex, 0u);
}

TEST(KeyboardWithoutRingTest, PrintsItsLineAndReturnsFalse) {
  shmem::SetSharedMemory(nullptr);
  qv::testing::StdoutCapture out;
  EXPECT_FALSE(SendKeyEvent(65, true));
  const Keystroke stroke{0, "a"};
  EXPECT_EQ(TypeText({&stroke, 1}, std::chrono::milliseconds(1)), 0u);
  EXPECT_EQ(out.Text(),
            "SendKeyEvent: Shared memory not initialized\n"
            "TypeText: Shared memory not initialized\n");
}

}  // namespace
}  // namespace qv::input

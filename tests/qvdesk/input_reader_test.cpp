#include "qvdesk/input_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/log_capture.h"
#include "common/strings.h"
#include "common/thread_state.h"
#include "qvdesk/desk.h"
#include "qvdesk/hit_test.h"
#include "sections.h"
#include "shmem/events.h"
#include "shmem/input_layout.h"
#include "shmem/shared.h"

namespace qv::desk {
namespace {

using shmem::CreateKeyEvent;
using shmem::CreateMouseButtonEvent;
using shmem::CreateMouseMoveEvent;
using shmem::CreateMouseScrollEvent;
using shmem::RingBuffer;

// The desk's reader beside the agent's writer on the same section.
class InputReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.SetFrameSize({1280, 720});
    auto reader = InputReader::Create(names_.input, state_);
    ASSERT_TRUE(reader) << reader.error().message();
    reader_ = std::move(*reader);
    shmem::Mapping view = testing::MapExisting(names_.input);
    ASSERT_TRUE(view);
    agent_ = std::make_unique<shmem::SharedMemory>(names_.input, session_id_, std::move(view));
    ring_ = testing::MapExisting(names_.input);
  }

  RingBuffer Ring() const { return testing::ReadAt<RingBuffer>(ring_, 0); }

  const std::string session_id_ = testing::UniqueSessionId();
  const SectionNames names_ = SectionNamesFor(session_id_);
  DeskState state_;
  std::unique_ptr<InputReader> reader_;
  std::unique_ptr<shmem::SharedMemory> agent_;
  shmem::Mapping ring_;
};

TEST_F(InputReaderTest, StartsWithAnEmptyRingOverTheClientArea) {
  RingBuffer ring = Ring();
  EXPECT_EQ(ring.Size, 256u);
  EXPECT_EQ(ring.LatestHitTest, kHitClient);
  EXPECT_EQ(ring.WriteIndex, 0u);
  EXPECT_EQ(reader_->Poll(), 0u);
  EXPECT_FALSE(state_.pointer().known);
}

TEST_F(InputReaderTest, ConsumesEventsInOrder) {
  qv::testing::StdoutCapture out;
  agent_->WriteEvent(CreateMouseMoveEvent(100, 200));
  agent_->WriteEvent(CreateMouseButtonEvent(100, 200, 2, shmem::kActionPress));
  agent_->WriteEvent(CreateKeyEvent("a", 65, shmem::kActionPress));
  EXPECT_EQ(reader_->Poll(), 3u);
  EXPECT_EQ(Ring().ReadIndex, 3u);
  EXPECT_EQ(state_.pointer(), (Pointer{100, 200, true, 1u << 2}));

  agent_->WriteEvent(CreateMouseScrollEvent(0, 100, 200, -2));
  agent_->WriteEvent(CreateMouseButtonEvent(100, 200, 2, shmem::kActionRelease));
  agent_->WriteEvent(CreateKeyEvent("", 65, shmem::kActionRelease));
  agent_->WriteEvent(CreateMouseMoveEvent(300, 400));
  EXPECT_EQ(reader_->Poll(), 4u);
  EXPECT_EQ(Ring().ReadIndex, 7u);
  EXPECT_EQ(state_.pointer(), (Pointer{300, 400, true, 0}));
  EXPECT_EQ(out.Text(),
            "[INPUT] button 2 down at (100, 200)\n"
            "[INPUT] key 65 down \"*\"\n"  // that text came, not which
            "[INPUT] wheel -240 at (100, 200)\n"
            "[INPUT] button 2 up at (100, 200)\n"
            "[INPUT] key 65 up \"\"\n");
}

// The desk sleeps between events: the agent's write (and its resize request, which the desk
// serves at once) must wake it, and an event published before the wait began must not be slept
// through. Each wait is an hour long; one that has not ended a minute after its trigger is a
// missed wake, which fails the test and is ended with Wake so that the fixture still removes its
// sections.
TEST_F(InputReaderTest, WaitingEndsWithTheAgentsNextEvent) {
  auto wait_ends_after = [&](const std::function<void()>& trigger) {
    return qv::testing::WaitEndsAfter([&] { reader_->WaitForEvents(std::chrono::hours(1)); },
                                      trigger, [&] { reader_->Wake(); });
  };
  EXPECT_EQ(reader_->Poll(), 0u);
  EXPECT_TRUE(wait_ends_after([&] { agent_->WriteEvent(CreateMouseMoveEvent(1, 2)); }));

  agent_->WriteEvent(CreateMouseMoveEvent(3, 4));
  EXPECT_TRUE(wait_ends_after([] {}));  // two events are new since the last Poll
  EXPECT_EQ(reader_->Poll(), 2u);

  EXPECT_TRUE(wait_ends_after([&] { reader_->Wake(); }));
  EXPECT_TRUE(wait_ends_after([&] { agent_->RequestResize(800, 600); }));
}

// What a viewer types and scrolls reaches the scene: by key code, or by the text a press carries.
TEST_F(InputReaderTest, EchoesTypedKeysAndWheelTurns) {
  qv::testing::StdoutCapture out;
  auto key = [&](uint64_t code, uint64_t action) {
    agent_->WriteEvent(CreateKeyEvent("", code, action));
  };
  key(16, shmem::kActionPress);
  key(72, shmem::kActionPress);
  key(72, shmem::kActionRelease);
  key(16, shmem::kActionRelease);
  key(73, shmem::kActionPress);
  key(74, shmem::kActionMove);  // not a key action: ignored
  agent_->WriteEvent(CreateKeyEvent("!", 0, shmem::kActionPress));
  agent_->WriteEvent(CreateMouseScrollEvent(0, 10, 20, 3));
  agent_->WriteEvent(CreateMouseScrollEvent(0, 10, 20, -1));
  EXPECT_EQ(reader_->Poll(), 9u);
  InputEcho echo = state_.echo();
  EXPECT_EQ(echo.typed.text(), "Hi!");
  EXPECT_EQ(echo.wheel.notches(), 2);
  EXPECT_EQ(echo.wheel.direction(), -1);
}

// The two wheels keep counts of their own; a kind of event the desk does not know changes
// nothing (as a desk without the horizontal wheel ignores it).
TEST_F(InputReaderTest, EchoesHorizontalTurnsApartFromVerticalOnes) {
  qv::testing::StdoutCapture out;
  agent_->WriteEvent(CreateMouseScrollEvent(0, 10, 20, 3));
  agent_->WriteEvent(shmem::CreateHorizontalScrollEvent(10, 20, -2));
  agent_->WriteEvent(shmem::CreateHorizontalScrollEvent(10, 20, 1));
  shmem::InputEvent unknown = shmem::CreateHorizontalScrollEvent(500, 600, 7);
  unknown.EventType = 9;
  agent_->WriteEvent(unknown);
  EXPECT_EQ(reader_->Poll(), 4u);
  InputEcho echo = state_.echo();
  EXPECT_EQ(echo.wheel.notches(), 3);
  EXPECT_EQ(echo.wheel.direction(), 1);
  EXPECT_EQ(echo.sideways.notches(), -1);
  EXPECT_EQ(echo.sideways.direction(), 1);
  EXPECT_FALSE(state_.pointer().known);
  EXPECT_EQ(out.Text(),
            "[INPUT] wheel 360 at (10, 20)\n"
            "[INPUT] hwheel -240 at (10, 20)\n"
            "[INPUT] hwheel 120 at (10, 20)\n"
            "[INPUT] unknown event type 9\n");
}

TEST_F(InputReaderTest, FollowsTheRingAroundItsEnd) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) agent_->WriteEvent(CreateMouseMoveEvent(round * 1000 + i, i));
    EXPECT_EQ(reader_->Poll(), 200u);
  }
  EXPECT_EQ(Ring().ReadIndex, 600u);
  EXPECT_EQ(state_.pointer().x, 2199);
}

// When the desk fell a whole ring behind, the agent dropped the oldest event itself.
TEST_F(InputReaderTest, TakesUpAfterTheAgentDroppedTheOldest) {
  for (int i = 0; i < 257; ++i) agent_->WriteEvent(CreateMouseMoveEvent(i, 0));
  EXPECT_EQ(Ring().ReadIndex, 1u);
  EXPECT_EQ(reader_->Poll(), 256u);
  EXPECT_EQ(Ring().ReadIndex, 257u);
  EXPECT_EQ(state_.pointer().x, 256);
}

TEST_F(InputReaderTest, ReportsTheHitTestUnderThePointer) {
  struct Case {
    int64_t x, y, code;
  };
  const Case cases[] = {
      {640, 360, kHitClient},   {640, 38, kHitClient},        {640, 37, kHitCaption},
      {640, 8, kHitCaption},    {8, 8, kHitCaption},          {3, 300, kHitLeft},
      {1272, 300, kHitRight},   {1271, 300, kHitClient},      {640, 7, kHitTop},
      {7, 7, kHitTopLeft},      {1279, 0, kHitTopRight},      {640, 712, kHitBottom},
      {0, 719, kHitBottomLeft}, {1279, 719, kHitBottomRight}, {-1, 5, kHitNowhere},
      {1280, 360, kHitNowhere},
  };
  for (const Case& c : cases) {
    agent_->WriteEvent(CreateMouseMoveEvent(c.x, c.y));
    reader_->Poll();
    EXPECT_EQ(agent_->GetLatestHitTest(), c.code) << c.x << "," << c.y;
  }
  // A resized frame moves the right and bottom bands with it.
  state_.SetFrameSize({640, 480});
  agent_->WriteEvent(CreateMouseMoveEvent(636, 476));
  reader_->Poll();
  EXPECT_EQ(agent_->GetLatestHitTest(), kHitBottomRight);
}

TEST_F(InputReaderTest, CarriesTheDesksHalfOfTheResizeHandshake) {
  EXPECT_FALSE(reader_->PendingResize());
  agent_->RequestResize(800, 600);
  agent_->RequestResize(1024, 768);  // only the latest request counts
  auto request = reader_->PendingResize();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->counter, 2u);
  EXPECT_EQ(request->width, 1024);
  EXPECT_EQ(request->height, 768);
  EXPECT_FALSE(agent_->IsResizeAcknowledged());
  reader_->AckResize(request->counter);
  EXPECT_TRUE(agent_->IsResizeAcknowledged());
  EXPECT_FALSE(reader_->PendingResize());
}

TEST_F(InputReaderTest, UnlinksItsSectionWhenDestroyed) {
  reader_.reset();
  EXPECT_FALSE(testing::MapExisting(names_.input));
}

}  // namespace
}  // namespace qv::desk

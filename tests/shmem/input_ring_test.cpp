#include "shmem/shared.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "shmem/events.h"
#include "shmem/input_ring_fixture.h"
#include "shmem/test_sections.h"

namespace qv::shmem {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// log_ is built before SetUp opens the ring, so it holds the messages of the open itself, which
// one test compares in full.
class InputRingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ring = NewSharedMemoryBySessionID(desk_.session_id(), 5, hooks_.Hooks());
    ASSERT_TRUE(ring) << ring.error().message();
    ring_ = *ring;
  }
  // The installed pointer would otherwise outlast the test, and the open tests below expect
  // GetSharedMemory to be null.
  ~InputRingTest() override { SetSharedMemory(nullptr); }

  qv::testing::LogCapture log_;
  qv::testing::CountingHooks hooks_;
  qv::testing::InputRingFixture desk_;
  std::shared_ptr<SharedMemory> ring_;
};

TEST_F(InputRingTest, OpensTheSessionsRingAndInstallsIt) {
  const std::string& id = desk_.session_id();
  EXPECT_EQ(GetSharedMemory(), ring_);
  EXPECT_EQ(ring_->name(), "Local\\qvdesk_input_" + id);
  EXPECT_EQ(ring_->GetInfo(), "Shared Memory: Local\\qvdesk_input_" + id + " (PID: 0, Handle: 0)");
  EXPECT_EQ(hooks_.waits(), 0);
  EXPECT_THAT(qv::testing::LogMessages(log_.Text()),
              ElementsAre("[SHMEM] Opening shared memory by session ID: Local\\qvdesk_input_" + id +
                              " (retry: 5 s)",
                          "[SHMEM] Connected to session " + id + " successfully"));
}

// Mouse moves and buttons publish the cursor; keys and the wheel take a slot but leave it alone.
// It therefore still reads 100, 200 after three events and changes to 5, 6 with the button.
TEST_F(InputRingTest, EventsLandInOrderAndPublishTheCursor) {
  ring_->WriteEvent(CreateMouseMoveEvent(100, 200));
  ring_->WriteEvent(CreateKeyEvent("", 65, kActionPress));  // no cursor update
  ring_->WriteEvent(CreateMouseScrollEvent(0, 7, 8, 1));    // no cursor update
  EXPECT_EQ(uint64_t{desk_.ring().WriteIndex}, 3u);
  EXPECT_EQ(desk_.Event(0).EventType, kEventMouseMove);
  EXPECT_EQ(desk_.Event(1).KeyCode, 65u);
  EXPECT_EQ(desk_.Event(2).EventType, kEventWheel);
  EXPECT_EQ(int64_t{desk_.ring().LatestCursorX}, 100);
  EXPECT_EQ(int64_t{desk_.ring().LatestCursorY}, 200);
  ring_->WriteEvent(CreateMouseButtonEvent(5, 6, 1, kActionPress));
  EXPECT_EQ(int64_t{desk_.ring().LatestCursorX}, 5);
  EXPECT_EQ(int64_t{desk_.ring().LatestCursorY}, 6);
}

TEST_F(InputRingTest, AFullRingDropsTheOldestUnreadEvent) {
  // 257 events go into 256 slots: event 256 lands in slot 256 mod 256 = 0 over the unread event 0,
  // and ReadIndex moves from 0 to 1. Slot 1 keeps event 1, now the oldest unread one.
  for (int64_t i = 0; i < 257; ++i) ring_->WriteEvent(CreateMouseMoveEvent(i, 0));
  EXPECT_EQ(uint64_t{desk_.ring().ReadIndex}, 1u);
  EXPECT_EQ(uint64_t{desk_.ring().WriteIndex}, 257u);
  EXPECT_EQ(desk_.Event(0).MouseX, 256);
  EXPECT_EQ(desk_.Event(1).MouseX, 1);
  // A desk that keeps up loses nothing.
  desk_.ring().ReadIndex = 257;
  // With both indexes at 257 the ring is empty, so this write has room and must not touch
  // ReadIndex.
  ring_->WriteEvent(CreateMouseMoveEvent(-1, 0));
  EXPECT_EQ(uint64_t{desk_.ring().ReadIndex}, 257u);
}

TEST_F(InputRingTest, ResizeRequestsRaiseTheCounterUntilTheDeskAcknowledges) {
  // Counter and acknowledgement both start at 0, so no request is pending before the first one.
  EXPECT_TRUE(ring_->IsResizeAcknowledged());
  ring_->RequestResize(1280, 720);
  EXPECT_EQ(uint32_t{desk_.ring().RequestedWidth}, 1280u);
  EXPECT_EQ(uint32_t{desk_.ring().RequestedHeight}, 720u);
  EXPECT_EQ(uint32_t{desk_.ring().ResizeCounter}, 1u);
  EXPECT_THAT(log_.Text(), HasSubstr("[SHMEM] Resize requested: 1280x720 (counter: 1)\n"));
  EXPECT_FALSE(ring_->IsResizeAcknowledged());
  desk_.ring().ResizeAck = 1;
  EXPECT_TRUE(ring_->IsResizeAcknowledged());

  // The counter is 32 bits wide and wraps: 0xFFFFFFFF plus one gives 0, so a later request can
  // carry a smaller number than an earlier one.
  desk_.ring().ResizeCounter = 0xFFFFFFFF;
  ring_->RequestResize(800, 600);
  EXPECT_EQ(uint32_t{desk_.ring().ResizeCounter}, 0u);
}

TEST_F(InputRingTest, HitTestComesFromTheDeskAndIsOneOnceClosed) {
  desk_.ring().LatestHitTest = 17;
  EXPECT_EQ(ring_->GetLatestHitTest(), 17);
  // The section still holds 17, so the 1 returned next is the closed ring's own answer. The later
  // write is dropped, as the fixture's mapping shows with WriteIndex still at 0.
  ring_->Close();
  EXPECT_EQ(ring_->GetLatestHitTest(), 1);
  EXPECT_TRUE(ring_->IsResizeAcknowledged());
  ring_->WriteEvent(CreateMouseMoveEvent(1, 1));
  EXPECT_EQ(uint64_t{desk_.ring().WriteIndex}, 0u);
}

// What an open of a missing ring should cost for a given retry time in seconds: open attempts,
// waits, and whether the waiting message is logged.
struct MissingCase {
  int64_t retry;
  int opens;
  int waits;
  bool waiting_line;
};

// A retry of 0 or less still makes one attempt, without a wait or a waiting message. From 1 up
// there are as many waits as attempts, so 3 gives three of each.
TEST(InputRingOpenTest, MissingRingIsTriedAtLeastOnceAndOnceASecondWhileRetryLasts) {
  const MissingCase cases[] = {
      {-1, 1, 0, false},
      {0, 1, 0, false},
      {1, 1, 1, true},
      {3, 3, 3, true},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.retry);
    qv::testing::LogCapture log;
    qv::testing::CountingHooks hooks;
    // No section is created under this id, so every attempt has to fail.
    std::string id = qv::testing::UniqueSessionId();
    auto ring = NewSharedMemoryBySessionID(id, c.retry, hooks.Hooks());
    ASSERT_FALSE(ring);
    EXPECT_EQ(ring.error().message(), "failed to open shared memory: Local\\qvdesk_input_" + id +
                                          " (qvdesk may not be running)");
    EXPECT_EQ(int(hooks.opened().size()), c.opens);
    EXPECT_EQ(hooks.waits(), c.waits);
    EXPECT_EQ(log.Contains("[SHMEM] Input shared memory not found, waiting for qvdesk...\n"),
              c.waiting_line);
    EXPECT_EQ(GetSharedMemory(), nullptr);
  }
}

TEST(InputRingOpenTest, UnsafeSessionIdsAndShortSectionsAreRefused) {
  qv::testing::CountingHooks hooks;
  // The retry of 3 would allow several attempts, yet none is recorded: the id is checked before
  // any section is opened.
  auto unsafe = NewSharedMemoryBySessionID("../x", 3, hooks.Hooks());
  ASSERT_FALSE(unsafe);
  EXPECT_THAT(unsafe.error().message(), HasSubstr("invalid session id"));
  EXPECT_THAT(hooks.opened(), IsEmpty());

  qv::testing::LogCapture log;
  // One byte short of RingBuffer, the closest size that must be refused. The section does open, so
  // the size check has to come before the ring is installed or reported as connected.
  qv::testing::InputRingFixture desk(sizeof(RingBuffer) - 1);
  auto short_ring = NewSharedMemoryBySessionID(desk.session_id(), 0, hooks.Hooks());
  ASSERT_FALSE(short_ring);
  EXPECT_EQ(short_ring.error().message(),
            "input section is 28743 bytes, shorter than the 28744-byte ring");
  EXPECT_THAT(log.Text(), Not(HasSubstr("Connected to session")));
  EXPECT_EQ(GetSharedMemory(), nullptr);
}

TEST(InputRingOpenTest, RingsOfOtherUsersOrOpenToOthersAreRefusedAtOnce) {
  qv::testing::CountingHooks hooks;
  qv::testing::LogCapture log;
  qv::testing::InputRingFixture desk;
  ASSERT_TRUE(qv::testing::ChangeSection(desk.name(), 0644));
  auto ring = NewSharedMemoryBySessionID(desk.session_id(), 5, hooks.Hooks());
  ASSERT_FALSE(ring);
  const std::string error = "refusing " + desk.name() +
                            ": untrusted section: mode 0644 is wider than 0600 (0660 for a shared "
                            "group)";
  EXPECT_EQ(ring.error().message(), error);
  EXPECT_TRUE(log.Contains("[SHMEM] ERROR: " + error + "\n"));
  EXPECT_EQ(hooks.waits(), 0);
  EXPECT_EQ(GetSharedMemory(), nullptr);

  if (::geteuid() != 0) GTEST_SKIP() << "giving a section another owner needs root";
  ASSERT_TRUE(qv::testing::ChangeSection(desk.name(), 0600, 4242));
  EXPECT_FALSE(NewSharedMemoryBySessionID(desk.session_id(), 0, hooks.Hooks()));
  shmem::OpenHooks trusting = hooks.Hooks();
  trusting.trust = {.desk_uid = 4242};
  auto trusted = NewSharedMemoryBySessionID(desk.session_id(), 0, trusting);
  ASSERT_TRUE(trusted) << trusted.error().message();
  SetSharedMemory(nullptr);
}

}  // namespace
}  // namespace qv::shmem

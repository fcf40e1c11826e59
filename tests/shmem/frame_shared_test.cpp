#include "shmem/frame_shared.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "common/log_capture.h"
#include "common/thread_state.h"
#include "shmem/frame_ring_fixture.h"
#include "shmem/test_sections.h"

namespace qv::shmem {
namespace {

using ::testing::HasSubstr;
using Size = std::pair<int64_t, int64_t>;

class FrameSharedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 3840x2160 passed here differs from the ring's 8x4, so a reported 8x4 must come from the
    // control block.
    auto ring =
        FrameSharedMemory::NewFrameSharedMemory(desk_.name(), 3840, 2160, 1, hooks_.Hooks());
    ASSERT_TRUE(ring) << ring.error().message();
    ring_ = *ring;
  }
  ~FrameSharedTest() override { SetFrameSharedMemory(nullptr); }

  // Uses a fresh counter per call, so the same frame can be read again. No new frame and a failed
  // read both give nullopt, but only the failure is also recorded as a test failure.
  std::optional<RawFrame> Read(int64_t from = 0) {
    std::atomic<int64_t> counter{from};
    auto frame = ring_->ReadRawFrame(counter);
    EXPECT_TRUE(frame) << frame.error().message();
    return frame ? *frame : std::nullopt;
  }

  static bool AllBytesAre(const RawFrame& frame, uint8_t value) {
    return std::all_of(frame.Data.begin(), frame.Data.end(), [&](uint8_t b) { return b == value; });
  }

  qv::testing::LogCapture log_;
  qv::testing::CountingHooks hooks_;
  qv::testing::FrameRingFixture desk_{{.slots = 3, .width = 8, .height = 4}};
  std::shared_ptr<FrameSharedMemory> ring_;
};

TEST_F(FrameSharedTest, ReportsSizeAndCountsFromTheControlBlock) {
  desk_.control().FramesProduced = 120;
  desk_.control().FramesConsumed = 100;
  EXPECT_EQ(ring_->GetResolution(), Size(8, 4));
  EXPECT_EQ(ring_->GetStats(), Size(120, 100));
  EXPECT_EQ(ring_->GetFrameInfo(), "Frames: 8x4, Produced=120, Consumed=100, Dropped=20");
}

TEST_F(FrameSharedTest, WritesTheAgentsSettingsForTheDesk) {
  ring_->SetTargetFPS(30);
  ring_->SetCalcDiffRect(1);
  EXPECT_EQ(uint32_t{desk_.control().TargetFPS}, 30u);
  EXPECT_EQ(uint32_t{desk_.control().CalcDiffRect}, 1u);
  EXPECT_THAT(log_.Text(),
              HasSubstr("[FRAME_SHMEM] ✓ SetTargetFPS: 30 written to shared memory\n"));
}

// The frame is published before Close, so an empty read is due to the closed ring and not to a
// lack of frames. Closing twice succeeds.
TEST_F(FrameSharedTest, AfterCloseNoFrameIsReadAndNothingIsWritten) {
  desk_.PublishFrame(0);
  ASSERT_TRUE(ring_->Close());
  EXPECT_FALSE(Read().has_value());
  ring_->SetTargetFPS(30);
  ring_->SetCalcDiffRect(1);
  EXPECT_EQ(uint32_t{desk_.control().TargetFPS}, 0u);
  EXPECT_EQ(uint32_t{desk_.control().CalcDiffRect}, 0u);
  EXPECT_THAT(log_.Text(),
              HasSubstr("[FRAME_SHMEM] ⚠ SetTargetFPS: control block is nil, cannot set FPS=30\n"));
  EXPECT_EQ(ring_->GetResolution(), Size(0, 0));
  EXPECT_EQ(ring_->GetFrameInfo(), "Frames: 0x0, Produced=0, Consumed=0, Dropped=0");
  EXPECT_TRUE(ring_->Close());
}

TEST_F(FrameSharedTest, WaitForFrameReturnsAtOnceForAWaitingFrameAndTimesOutWithoutOne) {
  EXPECT_EQ(ring_->WaitForFrame(0, std::chrono::milliseconds(1)), FrameWait::kTimedOut);
  desk_.PublishFrame(0);
  EXPECT_EQ(ring_->WaitForFrame(0, std::chrono::hours(1)), FrameWait::kReady);
  EXPECT_EQ(ring_->WaitForFrame(1, std::chrono::milliseconds(1)), FrameWait::kTimedOut);
  ASSERT_TRUE(ring_->Close());
  EXPECT_EQ(ring_->WaitForFrame(1, std::chrono::hours(1)), FrameWait::kNoRing);
}

// A reader asleep for a frame wakes at once when the desk publishes one and wakes it, when it
// is to stop, and when the ring is reopened or closed under it. Each wake comes once the reader
// sleeps, and only once: a wake that did not reach it would leave it asleep for a minute.
TEST_F(FrameSharedTest, WaitForFrameEndsOnEachWake) {
  struct Case {
    const char* name;
    std::function<void()> wake;
  };
  int64_t published = 0;
  const Case cases[] = {
      {"desk publishes", [&] { desk_.PublishFrame(published++), desk_.Wake(); }},
      {"reader stops", [this] { ring_->WakeFrameWaiters(); }},
      {"ring reopened", [this] { ASSERT_TRUE(ring_->Reopen()); }},
      {"ring closed", [this] { ASSERT_TRUE(ring_->Close()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<pid_t> started;
    std::promise<FrameWait> ended;
    std::future<FrameWait> end = ended.get_future();
    // The wake may publish the next frame: the reader is given its index, never shares it.
    std::thread reader([&, from = published] {
      started.set_value(gettid());
      ended.set_value(ring_->WaitForFrame(from, std::chrono::minutes(1)));
    });
    const pid_t tid = started.get_future().get();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!testing::SleepsInFutex(tid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    c.wake();
    reader.join();
    EXPECT_EQ(end.get(), FrameWait::kWoken);
  }
}

TEST_F(FrameSharedTest, ReopenTakesTheNewSizeInPlaceWhileOldFramesStayReadable) {
  desk_.PublishFrame(0);
  std::optional<RawFrame> old_frame = Read();
  ASSERT_TRUE(old_frame);
  // Clears the installed ring so that finding it again below shows that Reopen installs it.
  SetFrameSharedMemory(nullptr);

  desk_.Create({.slots = 2, .width = 16, .height = 8});
  desk_.PublishFrame(0);
  ASSERT_TRUE(ring_->Reopen());
  EXPECT_EQ(GetFrameSharedMemory(), ring_);
  EXPECT_EQ(ring_->GetResolution(), Size(16, 8));
  EXPECT_THAT(log_.Text(), HasSubstr("[FRAME_SHMEM] Reopening shared memory: " + desk_.name()));
  EXPECT_THAT(log_.Text(), HasSubstr("[FRAME_SHMEM] Reopen successful. New size: 16x8\n"));
  std::optional<RawFrame> new_frame = Read();
  ASSERT_TRUE(new_frame);
  EXPECT_EQ(new_frame->Width, 16);

  // Each frame holds a view of its own section, so the pixels outlive both the switch to the new
  // section and this Close. Both are frame 0, so every byte is 0 * 37 + 11 = 11.
  ASSERT_TRUE(ring_->Close());
  EXPECT_EQ(old_frame->Width, 8);
  EXPECT_TRUE(AllBytesAre(*old_frame, desk_.PixelByte(0)));
  EXPECT_TRUE(AllBytesAre(*new_frame, desk_.PixelByte(0)));
}

// Unlinking removes only the name. The old section still holds a readable frame 0, so the empty
// read below shows that a failed Reopen has let go of the old mapping as well.
TEST_F(FrameSharedTest, FailedReopenLeavesTheRingClosed) {
  ASSERT_TRUE(UnlinkSection(desk_.name()));
  desk_.PublishFrame(0);  // into the old, still mapped section
  Status reopened = ring_->Reopen();
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().message(),
            "OpenFileMapping failed (desk not started?): No such file or directory");
  EXPECT_EQ(hooks_.waits(), 5);
  EXPECT_FALSE(Read().has_value());
  EXPECT_EQ(ring_->GetResolution(), Size(0, 0));
}

TEST_F(FrameSharedTest, ReadsAndReopensDoNotOverlap) {
  for (int64_t n = 0; n < 10; ++n) desk_.PublishFrame(n);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // Starting at 0 with 10 frames published is more than five behind, so each read jumps to
      // frame 9. A counter kept across reads would find nothing new after the first.
      std::atomic<int64_t> counter{0};
      auto frame = ring_->ReadRawFrame(counter);
      if (frame && frame->has_value() && AllBytesAre(**frame, desk_.PixelByte(9))) ++frames;
    }
  });
  // Reopens go on until the reader has read frames in between them.
  for (int reopens = 0; reopens < 20 || frames.load() < 20; ++reopens) {
    // Not an ASSERT: returning early would destroy a joinable std::thread, which terminates the
    // process. Breaking out still reaches the stop and join below.
    if (!ring_->Reopen()) {
      ADD_FAILURE() << "reopen failed";
      break;
    }
    std::this_thread::yield();
  }
  stop.store(true);
  reader.join();
  EXPECT_GT(frames.load(), 0);
}

TEST_F(FrameSharedTest, ImagePoolReusesOnlyImagesOfTheAskedSize) {
  RgbaImagePtr image = ring_->GetBuffer(8, 4);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->stride, 32);
  EXPECT_EQ(image->pix.size(), 128u);
  image->pix[0] = 99;  // new images are zero: the mark tells a reused one
  ring_->ReturnBuffer(std::move(image));
  image = ring_->GetBuffer(8, 4);
  EXPECT_EQ(image->pix[0], 99);

  ring_->ReturnBuffer(std::move(image));
  // A 4x8 image needs 128 bytes just like the 8x4 one, so this shows that width and height must
  // match, not merely the byte count.
  RgbaImagePtr other = ring_->GetBuffer(4, 8);
  EXPECT_EQ(other->width, 4);
  EXPECT_EQ(other->height, 8);
  EXPECT_EQ(other->pix[0], 0);
  EXPECT_EQ(ring_->GetBuffer(8, 4)->pix[0], 0);  // the 8x4 image was dropped
  ring_->ReturnBuffer(nullptr);
}

}  // namespace
}  // namespace qv::shmem

// The screen grabber over a frame ring that a test desk writes into real shared memory.
#include "capture/x_screen_grabber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/capture_engine.h"
#include "capture/internal/pacing.h"
#include "capture/opened_ring.h"
#include "capture/scripted_frames.h"
#include "common/log_capture.h"
#include "common/thread_state.h"

namespace qv::capture {
namespace {

using shmem::DirtyRectInfo;
using shmem::RawFrame;
using testing::DrainUntilClosed;

// Long enough for a loaded machine; a frame that never comes fails the test instead of hanging.
constexpr std::chrono::seconds kDeadline{20};

// An empty span passes, since all_of is true for no elements.
bool AllBytesAre(std::span<const uint8_t> bytes, uint8_t value) {
  return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
}

// Twelve frames go through three slots, so slots are reused while the grabber is reading.
TEST(XScreenGrabberRingTest, DeliversEveryFrameInOrderWhileTheDeskWrites) {
  constexpr int kFrames = 12;
  testing::OpenedRing opened({.slots = 3, .width = 16, .height = 8});
  ASSERT_NE(opened.ring, nullptr);
  // At 1000 fps the period is 1 ms, which keeps the twelve round trips short.
  XScreenGrabber grabber({}, 1000);
  grabber.Start();
  // The desk publishes the next frame once the previous one arrived, so none is skipped.
  BoundedQueue<int> received(1);
  std::thread desk([&] {
    for (int n = 0; n < kFrames; ++n) {
      const DirtyRectInfo rect{uint16_t(n), 0, 1, 1};
      opened.desk.PublishFrame(n, {&rect, 1}, uint16_t(n));
      // Waits for the receiver's go-ahead. On a timeout the thread ends by itself, so the join
      // below cannot hang.
      if (!received.PopFor(kDeadline)) return;
    }
  });
  for (int n = 0; n < kFrames; ++n) {
    auto raw = grabber.RawFrames().PopFor(kDeadline);
    if (!raw) {
      ADD_FAILURE() << "frame " << n << " never arrived";
      break;
    }
    EXPECT_EQ(raw->DiffFlags, n);
    EXPECT_EQ(raw->Width, 16);
    EXPECT_TRUE(AllBytesAre(raw->Data, testing::FrameRingFixture::PixelByte(n))) << "frame " << n;
    EXPECT_EQ(raw->DirtyRects, (std::vector<DirtyRectInfo>{{uint16_t(n), 0, 1, 1}}));
    EXPECT_EQ(grabber.GetNextDirtyRects(), raw->DirtyRects);
    // Sent only after the checks: the frame's data lies in the ring, and the next write could
    // change both it and the dirty rectangles of the last frame read.
    received.TryPush(n);
  }
  desk.join();
}

// Every wait is stretched to a minute, so only the desk's wake can end it in time: each frame
// is published once the grabber sleeps in its wait (a frame published earlier would be found
// without a wake), arrives because the grabber was woken, and once it knows the desk wakes it,
// it asks for the long timeout of a still screen instead of polling.
TEST(XScreenGrabberRingTest, SleepsUntilTheDeskWakesItAndThenStopsPolling) {
  constexpr int kFrames = 4;
  testing::OpenedRing opened({.slots = 3, .width = 16, .height = 8});
  ASSERT_NE(opened.ring, nullptr);
  std::mutex mu;
  std::vector<std::chrono::milliseconds> timeouts;  // guarded by mu
  std::vector<shmem::FrameWait> ends;               // guarded by mu
  std::atomic<pid_t> waiting{0};                    // the grabber's thread while in its wait
  auto stretched = [&](int64_t readIdx, std::chrono::milliseconds timeout) {
    waiting = ::gettid();
    shmem::FrameWait end = GetInstanceCapture()->WaitForFrame(readIdx, std::chrono::minutes(1));
    waiting = 0;
    std::lock_guard lock(mu);
    timeouts.push_back(timeout);
    ends.push_back(end);
    return end;
  };
  XScreenGrabber grabber({}, 30, XScreenGrabber::ReadFromEngine, stretched);
  grabber.Start();
  for (int n = 0; n < kFrames; ++n) {
    const auto asleep = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < asleep) {
      const pid_t tid = waiting;
      if (tid != 0 && qv::testing::SleepsInFutex(tid)) break;
      std::this_thread::yield();
    }
    opened.desk.PublishFrame(n);
    opened.desk.Wake();
    auto raw = grabber.RawFrames().PopFor(kDeadline);
    ASSERT_TRUE(raw.has_value()) << "frame " << n << " never arrived";
    EXPECT_TRUE(AllBytesAre(raw->Data, testing::FrameRingFixture::PixelByte(n)));
  }
  // A stop's wake is lost while the grabber is not yet asleep: repeated until it has ended.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!grabber.RawFrames().closed() && std::chrono::steady_clock::now() < deadline) {
    grabber.Stop();
    grabber.RawFrames().PopFor(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(mu);
  EXPECT_THAT(ends, ::testing::Not(::testing::Contains(shmem::FrameWait::kTimedOut)));
  EXPECT_EQ(timeouts.back(), internal::FrameWaitPolicy::kWokenTimeout);
}

TEST(XScreenGrabberRingTest, ReinitReadsTheReopenedRingFromItsFirstFrame) {
  testing::OpenedRing opened({.slots = 3, .width = 8, .height = 4});
  ASSERT_NE(opened.ring, nullptr);
  // All three frames are waiting before the grabber starts, so it skips to the last and its
  // counter ends at 3.
  for (int n = 0; n < 3; ++n) opened.desk.PublishFrame(n);
  XScreenGrabber grabber(ApplicationWindow{0, RectOfSize(8, 4)}, 1000);
  grabber.Start();
  auto first = grabber.RawFrames().PopFor(kDeadline);  // the newest of the three waiting
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(AllBytesAre(first->Data, testing::FrameRingFixture::PixelByte(2)));

  // The recreated ring holds fewer frames than were read from the old one.
  opened.desk.Create({.slots = 3, .width = 16, .height = 8});
  // The flags 100 and 101 mark frames of the new ring, so they cannot be mistaken for those of the
  // old one.
  opened.desk.PublishFrame(0, {}, 100);
  opened.desk.PublishFrame(1, {}, 101);
  ASSERT_TRUE(grabber.Reinit(16, 8).has_value());
  EXPECT_EQ(grabber.Screen().Bounds, RectOfSize(16, 8));
  EXPECT_EQ(GetInstanceCapture()->GetResolution(), (std::pair<int64_t, int64_t>{16, 8}));
  // With its old counter (3) the grabber would wait for a fourth frame of the new ring.
  auto raw = grabber.RawFrames().PopFor(kDeadline);
  ASSERT_TRUE(raw.has_value()) << "the grabber kept its old read counter";
  // Both new frames were waiting, so the reset counter passes over 100 and the newest, 101, is
  // delivered.
  EXPECT_EQ(raw->DiffFlags, 101);
  EXPECT_EQ(raw->Width, 16);
}

// The window, the engine and the requested size all differ, so a change made before the error
// would show in one of the checks.
TEST(XScreenGrabberRingTest, FailedReinitPassesTheErrorUpAndChangesNothing) {
  testing::CountingHooks hooks;
  testing::OpenedRing opened({}, hooks.Hooks());
  ASSERT_NE(opened.ring, nullptr);
  auto engine = NewCaptureEngine(640, 480);
  // Refusal starts only now because the ring above was opened through the same hooks.
  hooks.Refuse([](std::string_view) { return true; });
  XScreenGrabber grabber(ApplicationWindow{0, RectOfSize(8, 4)}, 30);
  testing::LogCapture log;
  auto status = grabber.Reinit(1024, 768);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(),
            "OpenFileMapping failed (desk not started?): No such file or directory");
  EXPECT_EQ(grabber.Screen().Bounds, RectOfSize(8, 4));
  EXPECT_EQ(engine->GetResolution(), (std::pair<int64_t, int64_t>{640, 480}));
  EXPECT_FALSE(log.Contains("re-initialized")) << log.Text();
}

// Frames of 2x2 pixels whose every byte is n + 1.
struct NumberedFrames {
  // The frames only view the bytes in pixels, so this object must outlive whatever reads them.
  // Each frame has two rows of 8 bytes, and the flags carry n.
  explicit NumberedFrames(int count) {
    pixels.reserve(size_t(count));
    for (int n = 0; n < count; ++n) {
      pixels.emplace_back(16, uint8_t(n + 1));
      frames.push_back(testing::RawView(pixels.back(), 2, 2, 8, uint16_t(n)));
    }
  }
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<RawFrame> frames;
};

// A frame goes to the raw queue first. When that is full its pixels are copied into a pooled image
// for the second queue, and when both are full the frame is dropped. With a capacity of 60, frames
// 0 to 59 arrive raw, 60 to 119 as images, and 120 is dropped.
TEST(XScreenGrabberRingTest, FullQueuesCopyThenDropAndGiveTheImageBack) {
  constexpr int kCapacity = XScreenGrabber::kQueueCapacity;
  testing::OpenedRing opened;  // the images' pool
  ASSERT_NE(opened.ring, nullptr);
  NumberedFrames numbered(2 * kCapacity + 1);
  testing::ScriptedFrames script(numbered.frames);
  testing::LogCapture log;
  XScreenGrabber grabber({}, 2000, script.Source());
  grabber.Start();
  // Nothing may be taken from the queues before this point, or they would not fill up. The source
  // reports exhaustion only after the last frame was handled, so Stop cannot cut the run short.
  script.WaitUntilExhausted();
  grabber.Stop();

  auto raws = DrainUntilClosed(grabber.RawFrames());
  ASSERT_EQ(raws.size(), size_t{kCapacity});
  for (int n = 0; n < kCapacity; ++n) EXPECT_EQ(raws[n].DiffFlags, n);
  auto images = DrainUntilClosed(grabber.Frames());
  ASSERT_EQ(images.size(), size_t{kCapacity});
  for (int i = 0; i < kCapacity; ++i) {
    // Image i holds frame 60 + i, whose bytes are one higher: the first image is filled with 61.
    EXPECT_TRUE(AllBytesAre(images[i]->pix, uint8_t(kCapacity + i + 1))) << "image " << i;
  }
  // These literals follow from the capacity of 60 and must change with it: 2 * 60 + 1 frames in
  // total, one of them dropped.
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber stopped. Total: 121, Dropped: 1\n")) << log.Text();
  // The pool hands back the returned image with its old bytes still in it. They are 121, the value
  // of frame 120, which shows that the copy was made and then returned.
  auto pooled = opened.ring->GetBuffer(2, 2);
  EXPECT_TRUE(AllBytesAre(pooled->pix, uint8_t(2 * kCapacity + 1)))
      << "the dropped frame's copy went back to the pool";
}

// The rate goes to the desk through shared memory, while the grabber's own loop stays at the 30 it
// was built with.
TEST(XScreenGrabberRingTest, ForwardsSettingsToTheDeskButKeepsItsOwnPeriod) {
  testing::OpenedRing opened;
  ASSERT_NE(opened.ring, nullptr);
  XScreenGrabber grabber({}, 30);
  testing::LogCapture log;
  grabber.SetTargetFPS(15);
  EXPECT_EQ(opened.desk.control().TargetFPS, 15u);
  EXPECT_TRUE(log.Contains(" [FRAME_SHMEM] ✓ SetTargetFPS: 15 written to shared memory\n"));
  EXPECT_EQ(grabber.Fps(), 30);
  grabber.SetCalcDiffRect(true);
  EXPECT_EQ(opened.desk.control().CalcDiffRect, 1u);
  grabber.SetCalcDiffRect(false);
  EXPECT_EQ(opened.desk.control().CalcDiffRect, 0u);

  auto image = opened.ring->GetBuffer(8, 4);
  // Kept only to compare addresses, since ownership moves to the grabber on the next line.
  const RgbaImage* lent = image.get();
  grabber.ReturnFrame(std::move(image));
  // A null image must be accepted and must not enter the pool: the next GetBuffer still yields the
  // lent one.
  grabber.ReturnFrame(nullptr);
  EXPECT_EQ(opened.ring->GetBuffer(8, 4).get(), lent);
}

}  // namespace
}  // namespace qv::capture

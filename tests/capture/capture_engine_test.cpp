// The capture engine without a frame ring: the process never opens one in this executable.
#include "capture/capture_engine.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "capture/screen_metrics.h"
#include "capture/scripted_frames.h"
#include "common/log_capture.h"

namespace qv::capture {
namespace {

// Guards the premise of these tests: a fatal failure in SetUp keeps the test body from running, so
// a ring left open shows up here and not as a puzzling size or image.
class CaptureEngineNoRingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(shmem::GetFrameSharedMemory(), nullptr); }
};

TEST_F(CaptureEngineNoRingTest, ZeroInEitherDimensionTakesTheVirtualScreenSize) {
  struct Case {
    int64_t width, height;
    bool virtual_size;
  };
  // One zero replaces both dimensions: 1920x0 becomes the full virtual screen size, and the 1920
  // is not kept.
  for (auto [width, height, virtual_size] :
       {Case{1920, 0, true}, Case{0, 1080, true}, Case{0, 0, true}, Case{800, 600, false}}) {
    auto engine = NewCaptureEngine(width, height);
    auto expected = virtual_size ? VirtualScreenSize() : std::pair<int64_t, int64_t>{width, height};
    EXPECT_EQ(engine->GetResolution(), expected) << width << "x" << height;
    EXPECT_EQ(GetInstanceCapture(), engine) << "a new engine replaces the process-wide one";
  }
}

// The race depends on timing, so it is run 20 times with eight threads each.
TEST_F(CaptureEngineNoRingTest, ConcurrentFirstUseMakesOneEngine) {
  for (int round = 0; round < 20; ++round) {
    // Without the reset only the first round would meet a missing engine.
    ResetInstanceCaptureForTesting();
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<std::shared_ptr<CaptureEngine>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // Holds each thread until all eight have arrived, so that their first calls overlap.
        start.arrive_and_wait();
        // Each thread writes only its own element and the vector is read after the joins, so no
        // lock is needed.
        seen[i] = GetInstanceCapture();
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& engine : seen) ASSERT_EQ(engine, seen[0]);
    EXPECT_EQ(seen[0]->GetResolution(), VirtualScreenSize());
  }
}

TEST_F(CaptureEngineNoRingTest, WithoutRingReadsAndCopiesYieldNothing) {
  auto engine = GetInstanceCapture();
  // Starting at 3 makes both a reset to 0 and an advance to 4 visible.
  std::atomic<int64_t> read_idx{3};
  auto raw = engine->CaptureRawFromSharedMemory(read_idx);
  ASSERT_TRUE(raw.has_value());
  EXPECT_FALSE(raw->has_value());
  EXPECT_EQ(read_idx, 3);

  std::vector<uint8_t> pixels(16);
  auto image = engine->CaptureFromSharedMemoryWithData(testing::RawView(pixels, 2, 2, 8));
  ASSERT_TRUE(image.has_value());
  // The call succeeds but carries a null image, so callers must check the pointer as well as the
  // result.
  EXPECT_EQ(*image, nullptr);
}

// With no ring there is no new size to take. Reinit logs its opening line, skips the closing one
// and still reports success.
TEST_F(CaptureEngineNoRingTest, WithoutRingReinitSucceedsAndKeepsTheSize) {
  auto engine = NewCaptureEngine(640, 480);
  testing::LogCapture log;
  ASSERT_TRUE(engine->Reinit().has_value());
  EXPECT_EQ(engine->GetResolution(), (std::pair<int64_t, int64_t>{640, 480}));
  EXPECT_TRUE(log.Contains("[CAPTURE] Re-initializing capture engine for new resolution...\n"));
  EXPECT_FALSE(log.Contains("re-initialized")) << log.Text();
}

TEST_F(CaptureEngineNoRingTest, WithoutRingSetTargetFpsWarns) {
  testing::LogCapture log;
  // The setting has nowhere to go without a ring; the call returns normally and leaves only the
  // warning.
  GetInstanceCapture()->SetTargetFPS(15);
  EXPECT_TRUE(log.Contains(
      " [CAPTURE] ⚠ SetTargetFPS: FrameSharedMemory instance is nil, cannot set FPS=15\n"))
      << log.Text();
}

}  // namespace
}  // namespace qv::capture

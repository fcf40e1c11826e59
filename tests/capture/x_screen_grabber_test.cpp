// The screen grabber's loop over frames that the test supplies, and without any frame ring.
#include "capture/x_screen_grabber.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/capture_engine.h"
#include "capture/scripted_frames.h"
#include "common/log_capture.h"

namespace qv::capture {
namespace {

using shmem::DirtyRectInfo;
using shmem::RawFrame;
using testing::DrainUntilClosed;
using testing::ScriptedFrames;

// The frame has no pixel data. The tests here tell frames apart by their flags, and without a ring
// no pixels are copied.
RawFrame FrameWithFlags(uint16_t flags, std::vector<DirtyRectInfo> rects = {}) {
  RawFrame raw = testing::RawView({}, 1, 1, 4, flags);
  raw.DirtyRects = std::move(rects);
  return raw;
}

class XScreenGrabberNoRingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(shmem::GetFrameSharedMemory(), nullptr); }
};

// The source reports nothing new on every other read, so the grabber never sees a backlog and each
// of the three frames is delivered.
TEST_F(XScreenGrabberNoRingTest, DeliversFramesInOrderAndStopClosesBothQueues) {
  ScriptedFrames script({FrameWithFlags(1), FrameWithFlags(2), FrameWithFlags(3)});
  testing::LogCapture log;
  XScreenGrabber grabber({}, 60, script.Source());
  grabber.Start();
  for (uint16_t expected : {1, 2, 3}) {
    auto raw = grabber.RawFrames().Pop();
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->DiffFlags, expected);
  }
  grabber.Stop();
  // A second Stop must do no harm.
  grabber.Stop();
  // Draining returns only once a queue is closed, so these two lines also prove the closing; an
  // open queue would block here.
  EXPECT_TRUE(DrainUntilClosed(grabber.RawFrames()).empty());
  EXPECT_TRUE(DrainUntilClosed(grabber.Frames()).empty());
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber started: FPS=60, Zero-Copy Mode Enabled\n"));
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber stopped. Total: 3, Dropped: 0\n")) << log.Text();
}

// Without a ring there is no pool to copy into, so a frame that finds the raw queue full is lost
// at once and the image queue stays empty.
TEST_F(XScreenGrabberNoRingTest, FullRawQueueWithoutRingCountsTheFrameAsDropped) {
  std::vector<RawFrame> frames;
  for (uint16_t i = 0; i < XScreenGrabber::kQueueCapacity + 2; ++i)
    frames.push_back(FrameWithFlags(i));
  ScriptedFrames script(std::move(frames));
  testing::LogCapture log;
  XScreenGrabber grabber({}, 2000, script.Source());
  grabber.Start();
  // Stop must wait for this, or the total could fall short of 62.
  script.WaitUntilExhausted();
  grabber.Stop();
  auto raws = DrainUntilClosed(grabber.RawFrames());
  ASSERT_EQ(raws.size(), XScreenGrabber::kQueueCapacity);
  // The last one kept is number 59: a full queue turns new frames away and does not push out old
  // ones.
  EXPECT_EQ(raws.back().DiffFlags, XScreenGrabber::kQueueCapacity - 1);
  EXPECT_TRUE(DrainUntilClosed(grabber.Frames()).empty());
  // The numbers rest on a capacity of 60, with two frames more than that supplied.
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber stopped. Total: 62, Dropped: 2\n")) << log.Text();
}

// Frames already waiting are skipped for the newest, not read one per period: a grabber behind
// the desk would otherwise stay behind for good.
TEST_F(XScreenGrabberNoRingTest, ABacklogIsSkippedForTheNewestFrame) {
  ScriptedFrames script({FrameWithFlags(1), FrameWithFlags(2), FrameWithFlags(3)},
                        ScriptedFrames::Arrival::kAllWaiting);
  // At 1 fps, reading one frame per period would take seconds to reach the third.
  XScreenGrabber grabber({}, 1, script.Source());
  grabber.Start();
  script.WaitUntilExhausted();
  grabber.Stop();
  auto raws = DrainUntilClosed(grabber.RawFrames());
  // Frames 1 and 2 were read and passed over, so only the newest reached the queue.
  ASSERT_EQ(raws.size(), 1u);
  EXPECT_EQ(raws[0].DiffFlags, 3);
}

// The rectangles belong to the last frame the grabber read, not to the one a consumer last took;
// nothing is taken from the queue here.
TEST_F(XScreenGrabberNoRingTest, DirtyRectsAreThoseOfTheLastFrameReadAndStayAfterReading) {
  const std::vector<DirtyRectInfo> last = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  ScriptedFrames script({FrameWithFlags(1, {{9, 9, 9, 9}}), FrameWithFlags(2, last)});
  XScreenGrabber grabber({}, 2000, script.Source());
  EXPECT_TRUE(grabber.GetNextDirtyRects().empty());
  grabber.Start();
  // Before this returns, the grabber might still be on frame 1 with its single rectangle.
  script.WaitUntilExhausted();
  EXPECT_EQ(grabber.GetNextDirtyRects(), last);
  // Asking again gives the same list, because a read does not use it up.
  EXPECT_EQ(grabber.GetNextDirtyRects(), last);
}

TEST_F(XScreenGrabberNoRingTest, WithoutRingTheGrabberIdlesUntilStopped) {
  testing::LogCapture log;
  {
    XScreenGrabber grabber(ApplicationWindow{0, RectOfSize(640, 480)}, 30);
    grabber.Start();
    // The second call must be ignored, which the single "started" line below confirms.
    grabber.Start();
    grabber.Stop();
    EXPECT_TRUE(DrainUntilClosed(grabber.RawFrames()).empty());
    EXPECT_TRUE(DrainUntilClosed(grabber.Frames()).empty());
  }
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber stopped. Total: 0, Dropped: 0\n")) << log.Text();
  const std::string text = log.Text();
  EXPECT_EQ(text.find("started"), text.rfind("started")) << "a second Start must not start again";
}

// The temporary grabber is destroyed at the end of its statement. The log is read right after
// that, so the stop line is sure to be there only if the destructor waits for the thread.
TEST_F(XScreenGrabberNoRingTest, DestroyingARunningGrabberStopsAndJoinsIt) {
  testing::LogCapture log;
  { XScreenGrabber(ApplicationWindow{}, 1).Start(); }
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber stopped. Total: 0, Dropped: 0\n")) << log.Text();
}

// Reinit works on a grabber that was never started. With no ring to reopen it still takes the
// bounds from its arguments and reports success.
TEST_F(XScreenGrabberNoRingTest, ReinitWithoutRingSetsBoundsAndLogs) {
  XScreenGrabber grabber(ApplicationWindow{0, RectOfSize(640, 480)}, 30);
  testing::LogCapture log;
  ASSERT_TRUE(grabber.Reinit(1280, 720).has_value());
  EXPECT_EQ(grabber.Screen().Bounds, RectOfSize(1280, 720));
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber re-initializing for new resolution: 1280x720\n"));
  EXPECT_TRUE(log.Contains(" ✓ Screen grabber re-initialized successfully\n")) << log.Text();
}

}  // namespace
}  // namespace qv::capture

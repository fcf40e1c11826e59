// The video provider over a frame ring that a test desk wrote into real shared memory.
#include "capture/video_provider.h"

#include <gtest/gtest.h>

#include "capture/capture_engine.h"
#include "capture/opened_ring.h"
#include "common/log_capture.h"

namespace qv::capture {
namespace {

// The function returns a value, so it cannot use ASSERT macros. It records the failure and returns
// an empty rectangle, which keeps front() from being called on an empty list.
Rectangle OnlyScreen(Service& provider) {
  auto screens = provider.Screens();
  EXPECT_TRUE(screens.has_value());
  if (!screens || screens->size() != 1) {
    ADD_FAILURE() << "expected exactly one screen";
    return {};
  }
  EXPECT_EQ(screens->front().Hwnd, 0u);
  return screens->front().Bounds;
}

TEST(VideoProviderRingTest, FollowsTheRingsSizeAcrossAReopen) {
  testing::OpenedRing opened({.slots = 2, .width = 1280, .height = 720});
  ASSERT_NE(opened.ring, nullptr);
  // The engine's size differs from the ring's, so the 1280x720 logged below can only have come
  // from the ring.
  NewCaptureEngine(1920, 1080);
  testing::LogCapture log;
  auto provider = NewVideoProvider();
  ASSERT_TRUE(provider.has_value());
  EXPECT_TRUE(log.Contains(" ✓ Video provider initialized with frame size: 1280x720\n"))
      << log.Text();
  EXPECT_EQ(OnlyScreen(**provider), RectOfSize(1280, 720));
  EXPECT_FALSE(log.Contains("refreshed"));

  opened.desk.Create({.slots = 2, .width = 1024, .height = 768});
  // The reader has to reopen the recreated ring first; Screens() then notices the new size on its
  // next call.
  ASSERT_TRUE(opened.ring->Reopen().has_value());
  EXPECT_EQ(OnlyScreen(**provider), RectOfSize(1024, 768));
  EXPECT_TRUE(log.Contains(
      " ✓ Screens() refreshed resolution from shared memory: 1024x768 (was 1280x720)\n"))
      << log.Text();

  EXPECT_EQ(OnlyScreen(**provider), RectOfSize(1024, 768));
  const std::string text = log.Text();
  // The two searches agree when the word occurs once, and the check above has already found one.
  EXPECT_EQ(text.find("refreshed"), text.rfind("refreshed")) << "an unchanged size logs nothing";
}

}  // namespace
}  // namespace qv::capture

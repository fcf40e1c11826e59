// The video provider without a frame ring: the process never opens one in this executable.
#include "capture/video_provider.h"

#include <gtest/gtest.h>

#include "capture/capture_engine.h"
#include "capture/screen_metrics.h"
#include "common/log_capture.h"

namespace qv::capture {
namespace {

TEST(VideoProviderNoRingTest, ScreensIsTheVirtualScreenWithHwndZero) {
  // An engine left by an earlier test could have another size. After the reset the next one is
  // made with the virtual screen size.
  ResetInstanceCaptureForTesting();
  ASSERT_EQ(shmem::GetFrameSharedMemory(), nullptr);
  auto [width, height] = VirtualScreenSize();
  testing::LogCapture log;
  auto provider = NewVideoProvider();
  ASSERT_TRUE(provider.has_value());
  auto screens = (*provider)->Screens();
  ASSERT_TRUE(screens.has_value());
  ASSERT_EQ(screens->size(), 1u);
  EXPECT_EQ(screens->front().Hwnd, 0u);
  EXPECT_EQ(screens->front().Bounds, RectOfSize(width, height));
  EXPECT_TRUE(log.Contains(Sprintf(" ✓ Video provider initialized with frame size: %lldx%lld\n",
                                   static_cast<long long>(width), static_cast<long long>(height))))
      << log.Text();
  // No ring means no second source for the size, so Screens() has nothing to refresh from.
  EXPECT_FALSE(log.Contains("refreshed")) << log.Text();
}

// Creating a grabber only stores the window and the rate. Its loop begins with Start, which logs a
// line.
TEST(VideoProviderNoRingTest, CreatedGrabberCarriesWindowAndFpsAndWaitsForStart) {
  auto provider = NewVideoProvider();
  ASSERT_TRUE(provider.has_value());
  const ApplicationWindow window{0, RectOfSize(800, 600)};
  // Installed after the provider is made, so the provider's own start-up line stays out of the
  // log. The empty text below then shows that creating the grabber logged nothing and did not
  // start it.
  testing::LogCapture log;
  auto grabber = (*provider)->CreateScreenGrabber(window, 25);
  ASSERT_TRUE(grabber.has_value());
  EXPECT_EQ((*grabber)->Screen(), window);
  EXPECT_EQ((*grabber)->Fps(), 25);
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace qv::capture

#include "rtc/remote_screen_service.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "rtc/fakes.h"

namespace qv::rtc {
namespace {

capture::ApplicationWindow Window(int64_t width) { return {0, capture::RectOfSize(width, 100)}; }

class RemoteScreenServiceTest : public ::testing::Test {
 protected:
  fakes::FakeVideoProvider provider_;
  fakes::FakeEncoderService encoders_;
  RemoteScreenService service_{{}, provider_, encoders_};
};

TEST_F(RemoteScreenServiceTest, AScreenOutOfRangeSelectsScreenZero) {
  provider_.screens = std::vector{Window(640), Window(800)};
  struct Case {
    int screen;
    int64_t width;
  };
  for (Case c : {Case{-1, 640}, Case{0, 640}, Case{1, 800}, Case{2, 640}}) {
    testing::LogCapture log;
    auto conn = service_.CreateRemoteScreenConnectionWithProfile(c.screen, 24, "video");
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(provider_.grabbedWindows.back().Bounds.Width(), c.width) << c.screen;
    EXPECT_EQ(provider_.grabbedFps.back(), 24);
    EXPECT_TRUE(log.Contains("🛑 [DEBUG] New RemoteScreenPeerConn instance created: 0x"));
  }
}

TEST_F(RemoteScreenServiceTest, ProviderErrorsArePassedOnUnchanged) {
  provider_.screens = std::vector<capture::ApplicationWindow>{};
  auto none = service_.CreateRemoteScreenConnectionWithProfile(0, 30, "video");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No available screens");

  provider_.screens = std::unexpected(Error("no frame ring"));
  auto unlisted = service_.CreateRemoteScreenConnectionWithProfile(0, 30, "video");
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().message(), "no frame ring");

  provider_.screens = std::vector{Window(640)};
  provider_.grabberError = Error("grabber refused");
  auto ungrabbed = service_.CreateRemoteScreenConnectionWithProfile(0, 30, "video");
  ASSERT_FALSE(ungrabbed);
  EXPECT_EQ(ungrabbed.error().message(), "grabber refused");
}

}  // namespace
}  // namespace qv::rtc

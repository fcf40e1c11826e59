/*
 * Checks that WithActiveSetup rewrites actpass setup lines and logs the change, and that text
 * without actpass comes back as it was.
 */
#include "rtc/internal/setup_attribute.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"

namespace qv::rtc::internal {
namespace {

TEST(SetupAttributeTest, EveryActpassBecomesActiveAndTheChangeIsLogged) {
  testing::LogCapture log;
  // Two media sections, so replacing just the first match would fail.
  EXPECT_EQ(WithActiveSetup("m=video\r\na=setup:actpass\r\nm=audio\r\na=setup:actpass\r\n"),
            "m=video\r\na=setup:active\r\nm=audio\r\na=setup:active\r\n");
  EXPECT_TRUE(log.Contains("✓ Fixed DTLS setup attribute: actpass -> active"));
}

TEST(SetupAttributeTest, AnAnswerWithoutActpassIsLeftAlone) {
  testing::LogCapture log;
  EXPECT_EQ(WithActiveSetup("a=setup:active\r\n"), "a=setup:active\r\n");
  EXPECT_FALSE(log.Contains("Fixed DTLS"));
}

}  // namespace
}  // namespace qv::rtc::internal

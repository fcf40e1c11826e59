/*
 * Checks DurationText against a table of nanosecond counts and the exact text expected for each,
 * printing the count on a mismatch.
 */
#include "rtc/internal/duration_text.h"

#include <gtest/gtest.h>

namespace qv::rtc::internal {
namespace {

TEST(DurationTextTest, PrintsTheUnitThatKeepsTheIntegerPartSmall) {
  struct Case {
    int64_t ns;
    const char* text;
  };
  // 90'500'000'000 ns is 90.5 s, which carries into 1m30.5s.
  const Case cases[] = {
      {0, "0s"},
      {999, "999ns"},
      {1'500, "1.5µs"},
      {33'333'333, "33.333333ms"},  // 30 fps
      {16'666'666, "16.666666ms"},  // 60 fps
      {100'000'000, "100ms"},
      {1'000'000'000, "1s"},
      {90'500'000'000, "1m30.5s"},
      {3'600'000'000'000, "1h0m0s"},
      {-20'000'000, "-20ms"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DurationText(std::chrono::nanoseconds(c.ns)), c.text) << c.ns;
  }
}

}  // namespace
}  // namespace qv::rtc::internal

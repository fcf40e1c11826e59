/*
 * Checks how a time is written in local form with its zone offset, by switching the process's TZ
 * variable and putting it back afterwards.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace qv {
namespace {

TEST(StringsTest, Rfc3339LocalCarriesTheZoneOffset) {
  const char* previous = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  std::string saved = previous ? previous : "";
  struct Case {
    const char* tz;
    std::string expected;
  } cases[] = {
      {"UTC0", "1970-01-02T00:00:00+00:00"},
      {"IST-5:30", "1970-01-02T05:30:00+05:30"},
      {"NST3:30", "1970-01-01T20:30:00-03:30"},
  };
  // POSIX TZ offsets count westwards from UTC, so IST-5:30 lies to the east and prints +05:30.
  for (const Case& c : cases) {
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(Rfc3339Local(86400), c.expected) << c.tz;
  }
  if (previous) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace qv

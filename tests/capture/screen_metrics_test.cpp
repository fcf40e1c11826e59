/*
 * Checks that the virtual screen size falls back to 1920x1080 when DISPLAY is unset, empty or
 * names a display that cannot be reached.
 */
#include "capture/screen_metrics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qv::capture {
namespace {

// Sets DISPLAY for one test and puts the old value back.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* value) {
    // Copied because setenv may invalidate the pointer. Staying empty records that the variable
    // was unset, which the destructor must tell apart from an empty value.
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value) {
      ::setenv("DISPLAY", value, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  ~ScopedDisplay() {
    if (old_) {
      ::setenv("DISPLAY", old_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(ScreenMetricsTest, WithoutReachableDisplayTheSizeIs1920x1080) {
  for (const char* display : {static_cast<const char*>(nullptr), "", ":93"}) {
    ScopedDisplay scoped(display);
    EXPECT_EQ(VirtualScreenSize(), (std::pair<int64_t, int64_t>{1920, 1080}))
        << (display ? display : "(unset)");
  }
}

}  // namespace
}  // namespace qv::capture

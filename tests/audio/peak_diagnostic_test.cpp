/*
 * Checks what the peak diagnostic logs and how often, passing time points in by hand so that
 * nothing sleeps and the five-second limit can be tested to the nanosecond.
 */
#include "audio/peak_diagnostic.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log_capture.h"

namespace qv::audio {
namespace {

using namespace std::chrono_literals;

int CountOf(const std::string& text, const std::string& fragment) {
  int count = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

TEST(PeakDiagnosticTest, LogsFirstFrameThenOnlyAfterMoreThanFiveSeconds) {
  qv::testing::LogCapture log;
  PeakDiagnostic diagnostic;
  // The peak is a magnitude: -32768 counts as 32768, one more than int16_t can hold, and beats
  // 32767. Divided by 32768 it gives 1.0000.
  const std::vector<int16_t> samples = {100, -32768, 5, 32767};
  const PeakDiagnostic::Clock::time_point t0{};

  diagnostic.Observe(samples, t0);
  EXPECT_TRUE(log.Contains("[AUDIO_DEBUG] Rx Amplitude Peak: 32768 (1.0000) Samples: 4\n"));

  diagnostic.Observe(samples, t0 + 1s);
  diagnostic.Observe(samples, t0 + 5s);  // exactly five seconds is not more
  EXPECT_EQ(CountOf(log.Text(), "Rx Amplitude Peak"), 1);

  const std::vector<int16_t> quiet = {0, -16384, 3};
  // One nanosecond past the limit is enough, and this line restarts the five seconds.
  diagnostic.Observe(quiet, t0 + 5s + 1ns);
  EXPECT_TRUE(log.Contains("[AUDIO_DEBUG] Rx Amplitude Peak: 16384 (0.5000) Samples: 3\n"));
  diagnostic.Observe(quiet, t0 + 10s);  // five seconds after the second line, not the first
  EXPECT_EQ(CountOf(log.Text(), "Rx Amplitude Peak"), 2);
}

}  // namespace
}  // namespace qv::audio

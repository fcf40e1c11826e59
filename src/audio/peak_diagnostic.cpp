/*
 * Logs a frame's largest absolute sample, with a time gate in front so that only frames to be
 * reported are scanned.
 */
#include "audio/peak_diagnostic.h"

#include <algorithm>
#include <cstdlib>

#include "common/log.h"

namespace qv::audio {
namespace {

constexpr auto kInterval = std::chrono::seconds(5);

int Peak(std::span<const int16_t> samples) {
  int peak = 0;
  // Widened before abs because -32768 has no positive int16_t; it gives 32768, logged as 1.0000.
  for (int16_t sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
  return peak;
}

}  // namespace

void PeakDiagnostic::Observe(std::span<const int16_t> samples, Clock::time_point now) {
  {
    std::lock_guard lock(mu_);
    if (last_ && now - *last_ <= kInterval) return;
    // Claimed under the lock, so concurrent callers cannot both log; the scan runs outside it.
    last_ = now;
  }
  const int peak = Peak(samples);
  log::Printf("[AUDIO_DEBUG] Rx Amplitude Peak: %d (%.4f) Samples: %d", peak, peak / 32768.0,
              static_cast<int>(samples.size()));
}

PeakDiagnostic& ProcessPeakDiagnostic() {
  static PeakDiagnostic diagnostic;
  return diagnostic;
}

}  // namespace qv::audio

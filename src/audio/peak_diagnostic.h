// The received-sound check: logs the loudest sample of a frame at most once every 5 seconds, so
// the log shows whether the desk delivers sound without a line per frame. The time of the last
// line is shared by every capture of the process. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace qv::audio {

class PeakDiagnostic {
 public:
  using Clock = std::chrono::steady_clock;

  // Logs "[AUDIO_DEBUG] Rx Amplitude Peak: ..." for samples when more than 5 seconds have
  // passed since the last line (or there was none yet).
  void Observe(std::span<const int16_t> samples, Clock::time_point now);

 private:
  std::mutex mu_;
  std::optional<Clock::time_point> last_;
};

// The instance every capture reports to.
PeakDiagnostic& ProcessPeakDiagnostic();

}  // namespace qv::audio

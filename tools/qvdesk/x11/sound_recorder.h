// Records the sound server's sink monitor (what the application plays, and silence when it plays
// nothing) at 48 kHz stereo s16 in 20 ms reads, which the server paces in real time.
// Not thread-safe: one recording thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

struct pa_simple;

namespace qv::desk::x11 {

class SoundRecorder {
 public:
  // address: the server's "unix:..." address.
  [[nodiscard]] static Result<std::unique_ptr<SoundRecorder>> Connect(const std::string& address);
  ~SoundRecorder();
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;

  // Blocks until the next 20 ms of interleaved samples have been recorded.
  [[nodiscard]] Result<std::span<const int16_t>> Read();

 private:
  explicit SoundRecorder(pa_simple* stream);
  pa_simple* stream_;
  std::vector<int16_t> chunk_;
};

}  // namespace qv::desk::x11

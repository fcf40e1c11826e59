// Records the sound server's sink monitor (what the application plays) at 48 kHz stereo s16 in
// 20 ms reads, which the server paces in real time. The recording does not keep the sink awake:
// once the application has been silent for a moment the server suspends the sink, and with it
// the monitor, so that silence costs neither the server nor the desk anything; Read then waits
// until the application plays again.
// Read: one recording thread. Interrupt: any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace qv::desk::x11 {

class SoundRecorder {
 public:
  // address: the server's "unix:..." address.
  [[nodiscard]] static Result<std::unique_ptr<SoundRecorder>> Connect(const std::string& address);
  ~SoundRecorder();
  SoundRecorder(const SoundRecorder&) = delete;
  SoundRecorder& operator=(const SoundRecorder&) = delete;

  // Blocks until the next 20 ms of interleaved samples have been recorded; an empty span once
  // Interrupt has been called.
  [[nodiscard]] Result<std::span<const int16_t>> Read();
  // Ends the current Read and every later one at once.
  void Interrupt();

 private:
  SoundRecorder();
  [[nodiscard]] Status Open(const std::string& address);  // with the loop locked
  [[nodiscard]] Status WaitForReady();                    // with the loop locked
  [[nodiscard]] Status TakeAvailable();                   // with the loop locked

  pa_threaded_mainloop* loop_;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::vector<int16_t> chunk_;
  std::vector<uint8_t> pending_;  // the reading thread's: recorded bytes not yet handed out
  // Also set under the loop's lock, so that a Read about to wait sees it; atomic since the lock
  // lives in libpulse, where ThreadSanitizer does not see it.
  std::atomic<bool> interrupted_ = false;
};

}  // namespace qv::desk::x11

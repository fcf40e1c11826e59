// The audio streamer: once started, a thread of its own connects to the session's audio ring
// (up to 30 attempts, 500 ms apart) and then, every 20 ms, encodes one frame of the desk's
// sound, or silence when there is none, and writes the packet to the audio track, so the
// track keeps its cadence. If the ring never appears the thread ends and the track stays
// silent.
//
// Start and Stop may be called from any thread. The track is borrowed: it must outlive the
// streamer, or at least its Stop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "audio/capture.h"
#include "audio/encoder.h"
#include "audio/sample_writer.h"
#include "common/error.h"

namespace qv::audio {

// How the streamer reaches the ring and paces itself; tests shorten the times and watch the
// attempts.
struct StreamerOptions {
  std::chrono::nanoseconds connectInterval = std::chrono::milliseconds(500);
  std::chrono::nanoseconds framePeriod = std::chrono::milliseconds(20);
  std::function<Result<std::unique_ptr<AudioCapture>>(std::string_view session_id)> openCapture =
      [](std::string_view session_id) { return NewAudioCapture(session_id); };
};

class AudioStreamer {
 public:
  AudioStreamer(std::string session_id, SampleWriter& track, StreamerOptions options = {});
  ~AudioStreamer();  // stops
  AudioStreamer(const AudioStreamer&) = delete;
  AudioStreamer& operator=(const AudioStreamer&) = delete;

  // Creates the encoder and starts the thread; does nothing when already running. A failed
  // encoder leaves the streamer marked running without a thread. A stopped streamer is not
  // restarted: its stop signal stays set, so a new thread ends at once.
  [[nodiscard]] Status Start();

  // Signals the thread, waits for it to end, then closes the capture and the encoder.
  void Stop();

  bool IsRunning() const;

 private:
  using Clock = std::chrono::steady_clock;

  void Run();
  bool Connect();
  void Stream();
  void processAudioFrame();
  Result<Bytes> EncodeNextFrame();
  bool StopRequested();
  bool WaitForStopUntil(Clock::time_point deadline);  // true once stopped

  const std::string sessionID_;
  SampleWriter& track_;
  const StreamerOptions options_;

  // Set by Start before the thread begins (encoder_) or by the thread (capture_); used by the
  // thread alone, and closed by Stop only after the thread has ended.
  std::unique_ptr<AudioCapture> capture_;
  std::unique_ptr<AudioEncoder> encoder_;
  int silentTicks_ = 0;  // the thread's

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stop_ = false;  // guarded by stopMu_; one-shot

  mutable std::mutex mu_;  // serialises Start and Stop
  bool running_ = false;   // guarded by mu_
  std::thread task_;       // guarded by mu_
};

}  // namespace qv::audio

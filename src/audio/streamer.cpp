#include "audio/streamer.h"

#include <exception>
#include <optional>
#include <utility>

#include "audio/internal/ticker.h"
#include "common/log.h"

namespace qv::audio {
namespace {

constexpr int kConnectAttempts = 30;
constexpr int kWaitLogEvery = 10;
constexpr int kSilenceLogTick = 51;  // about a second of empty ticks
constexpr auto kPacketDuration = std::chrono::milliseconds(20);

}  // namespace

AudioStreamer::AudioStreamer(std::string session_id, SampleWriter& track, StreamerOptions options)
    : sessionID_(std::move(session_id)), track_(track), options_(std::move(options)) {}

AudioStreamer::~AudioStreamer() { Stop(); }

Status AudioStreamer::Start() {
  std::lock_guard lock(mu_);
  if (running_) return {};
  running_ = true;
  QV_ASSIGN_OR_RETURN(encoder_, NewAudioEncoder());
  task_ = std::thread([this] { Run(); });
  log::Printf("[AUDIO] Streamer started for session: %s", sessionID_.c_str());
  return {};
}

void AudioStreamer::Stop() {
  std::lock_guard lock(mu_);
  if (!running_) return;
  running_ = false;
  {
    // Setting the flag under stopMu_ keeps the thread from testing it, missing the notify and then
    // sleeping on to its deadline.
    std::lock_guard stop_lock(stopMu_);
    stop_ = true;
  }
  stopCv_.notify_all();
  if (task_.joinable()) task_.join();
  if (capture_) {
    capture_->Close();
    capture_.reset();
  }
  if (encoder_) {
    encoder_->Close();
    encoder_.reset();
  }
  log::Printf("[AUDIO] Streamer stopped");
}

// Tells whether Start has been called without a Stop since, not whether the thread is alive: it
// stays true after Connect gives up. A call made during Stop waits for the join.
bool AudioStreamer::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

// Nothing may escape the thread; an unexpected failure ends the stream, not the process.
void AudioStreamer::Run() {
  try {
    if (!Connect()) return;
    Stream();
    log::Printf("[AUDIO] Capture loop stopped");
  } catch (const std::exception& e) {
    log::Printf("[AUDIO] Capture Loop PANIC: %s", e.what());
  } catch (...) {
    log::Printf("[AUDIO] Capture Loop PANIC: %s", "unknown exception");
  }
}

// The desk may start after us: keep trying to open the ring until it appears, we give up,
// or we are stopped.
bool AudioStreamer::Connect() {
  for (int attempt = 0;; ++attempt) {
    if (attempt >= kConnectAttempts) {
      log::Printf("[AUDIO] Failed to connect to audio shared memory after %d attempts",
                  kConnectAttempts);
      return false;
    }
    if (StopRequested()) return false;
    auto capture = options_.openCapture(sessionID_);
    if (capture) {
      capture_ = std::move(*capture);
      log::Printf("[AUDIO] Audio capture connected after %d attempts", attempt);
      return true;
    }
    // Logs attempts 1, 10, 20 and 30.
    if (attempt == 0 || (attempt + 1) % kWaitLogEvery == 0) {
      log::Printf("[AUDIO] Waiting for audio shared memory (attempt %d/%d): %s", attempt + 1,
                  kConnectAttempts, capture.error().message().c_str());
    }
    // The result can be ignored because the loop checks for a stop before it opens again. At the
    // default interval, 30 failed attempts take about 15 seconds.
    WaitForStopUntil(Clock::now() + options_.connectInterval);
  }
}

void AudioStreamer::Stream() {
  silentTicks_ = 0;
  const auto period = std::chrono::duration_cast<Clock::duration>(options_.framePeriod);
  for (auto deadline = Clock::now() + period; !WaitForStopUntil(deadline);) {
    processAudioFrame();
    // With a 20 ms period, a deadline of 100 ms and a step that ends at 165 ms, the next deadline
    // is 180 ms; the ticks at 120, 140 and 160 are dropped.
    deadline = internal::NextTick(deadline, Clock::now(), period);
  }
}

void AudioStreamer::processAudioFrame() {
  if (!capture_ || !encoder_) return;
  Result<Bytes> packet = EncodeNextFrame();
  if (!packet) {
    log::Printf("[AUDIO] Encode error: %s", packet.error().message().c_str());
    return;
  }
  if (!packet->empty()) {
    if (auto written = track_.WriteSample(*packet, kPacketDuration); !written) {
      log::Printf("[AUDIO] WriteSample error: %s", written.error().message().c_str());
    }
  }
  // Reached after a failed write too, so the buffer is not lost to the pool. The track sees the
  // packet only as a span and must be done with it when WriteSample returns.
  ReturnPacketBuffer(std::move(*packet));
}

// The desk's next frame, or silence so the track keeps its cadence.
Result<Bytes> AudioStreamer::EncodeNextFrame() {
  if (std::optional<Samples> samples = capture_->ReadFrameAsInt16()) {
    silentTicks_ = 0;
    Result<Bytes> packet = encoder_->Encode(*samples);
    // Given back before anyone looks at the result, so a failed encode does not cost the pool a
    // frame.
    ReturnSampleFrame(std::move(*samples));
    return packet;
  }
  // Equality makes this one line per run of silence, at the 51st empty tick (1.02 seconds); the
  // next real frame resets the count.
  if (++silentTicks_ == kSilenceLogTick) {
    log::Printf("[AUDIO] No audio data available, sending silence...");
  }
  return encoder_->EncodeSilence();
}

bool AudioStreamer::StopRequested() {
  std::lock_guard lock(stopMu_);
  return stop_;
}

bool AudioStreamer::WaitForStopUntil(Clock::time_point deadline) {
  std::unique_lock lock(stopMu_);
  // Returns the flag's value: false at the deadline, true at once if the stop was set before the
  // call, even when the deadline has already passed.
  return stopCv_.wait_until(lock, deadline, [this] { return stop_; });
}

}  // namespace qv::audio

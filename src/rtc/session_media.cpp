#include "rtc/session_media.h"

#include <utility>

#include "common/log.h"
#include "rtc/internal/counted_writer.h"

namespace qv::rtc {

SessionMedia::SessionMedia(capture::ScreenGrabber& grabber, const encoders::Service& encService,
                           encoders::EncoderConfig* config, audio::StreamerOptions audioOptions,
                           MediaMetrics& metrics)
    : grabber_(grabber),
      encService_(encService),
      config_(config),
      audioOptions_(std::move(audioOptions)),
      metrics_(metrics) {}

void SessionMedia::SetTracks(std::shared_ptr<SampleWriter> video,
                             std::unique_ptr<SampleWriter> audio) {
  std::lock_guard lock(mu_);
  videoWriter_ = std::move(video);
  audioWriter_ = audio ? std::make_unique<internal::CountedWriter>(
                             std::move(audio), metrics_.audioFramesSent, metrics_.audioBytesSent)
                       : nullptr;
}

Status SessionMedia::CreateEncoder(encoders::Codec negotiated, bool dataChannelSetup) {
  int rate = grabber_.Fps();
  if (config_ && config_->FPS > 0) rate = static_cast<int>(config_->FPS);
  encoders::Codec codec = negotiated;
  QV_ASSIGN_OR_RETURN(auto created, newEncoder(negotiated, dataChannelSetup, rate, codec));
  SharedEncoder shared = ShareEncoder(std::move(created));
  QV_ASSIGN_OR_RETURN(const encoders::Point size, shared->VideoSize());
  log::Printf("✓ Encoder created: codec=%d, mode=%d, size=%lldx%lld, fps=%d", codec,
              StreamingModeOf(codec), static_cast<long long>(size.X),
              static_cast<long long>(size.Y), rate);
  encoder_.Set(std::move(shared), size);
  rememberWindowSize();
  std::lock_guard lock(mu_);
  fps_ = rate;
  finalCodec_ = codec;
  return {};
}

// Sets codec to the codec of the encoder it tries last.
Result<std::unique_ptr<encoders::Encoder>> SessionMedia::newEncoder(encoders::Codec negotiated,
                                                                    bool dataChannelSetup, int rate,
                                                                    encoders::Codec& codec) const {
  const capture::Rectangle& bounds = grabber_.Screen().Bounds;
  const encoders::Point size{bounds.Width(), bounds.Height()};
  if (!config_) {
    codec = negotiated;
    return encService_.NewEncoder(negotiated, size, rate);
  }
  const encoders::Codec primary = config_->Codec;
  codec = primary;
  auto created = encService_.NewEncoderWithConfig(primary, size, rate, config_);
  if (created) return created;
  if (dataChannelSetup) {
    log::Printf("Failed to create encoder with codec %d, trying fallback: %s", primary,
                created.error().message().c_str());
    codec = config_->FallbackCodec;
    return encService_.NewEncoderWithConfig(codec, size, rate, config_);
  }
  log::Printf("Failed to create encoder with codec %d, using negotiated: %s", primary,
              created.error().message().c_str());
  codec = negotiated;
  return encService_.NewEncoder(negotiated, size, rate);
}

void SessionMedia::CreateTrackStreamer() {
  std::lock_guard lock(mu_);
  streamer_ = newStreamer(nullptr);
  log::Printf("✓ Streamer created for VideoTrack mode");
}

bool SessionMedia::SendsOnDataChannel() const {
  std::lock_guard lock(mu_);
  return StreamingModeOf(finalCodec_) == DataChannelMode;
}

void SessionMedia::BindChannel(std::shared_ptr<webrtc::DataChannelInterface> channel) {
  // Waits for the old streamer's frame in progress, which never waits on this thread.
  if (std::shared_ptr<videoStreamer> previous = currentStreamer()) previous->close();
  std::lock_guard lock(mu_);
  if (closed_) return;
  streamer_ = newStreamer(std::move(channel));
}

void SessionMedia::StartChannelStreamer() {
  if (!SendsOnDataChannel()) return;
  if (std::shared_ptr<videoStreamer> current = currentStreamer()) current->start();
}

// Called with mu_ held.
std::unique_ptr<videoStreamer> SessionMedia::newStreamer(
    std::shared_ptr<webrtc::DataChannelInterface> channel) {
  return newRTCStreamerWithConfig(videoWriter_, std::move(channel), grabber_, encoder_, fps_,
                                  config_, finalCodec_, encService_, metrics_);
}

void SessionMedia::Start(const std::string& sessionID, bool dataChannelSetup) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  if (!std::exchange(counted_, true)) metrics_.SessionStarted();
  // In the data-channel set-up the streamer starts when the browser's channel opens.
  if (!dataChannelSetup && streamer_) streamer_->start();
  if (!audioWriter_ || audioStreamer_) return;
  audioStreamer_ = std::make_unique<audio::AudioStreamer>(sessionID, *audioWriter_, audioOptions_);
  if (Status started = audioStreamer_->Start(); !started) {
    log::Printf("⚠️  Failed to start audio streamer: %s", started.error().message().c_str());
  } else {
    log::Printf("✓ Audio streamer started");
  }
}

void SessionMedia::ForceKeyFrame() {
  metrics_.keyFrameRequests.Add();
  if (std::shared_ptr<videoStreamer> current = currentStreamer()) current->ForceKeyFrame();
}

void SessionMedia::SetBitrate(int64_t bitsPerSecond) {
  if (std::shared_ptr<videoStreamer> current = currentStreamer())
    current->SetBitrate(bitsPerSecond);
}

// The streamer puts the new encoder, and with it the new size, in the current encoder's place.
void SessionMedia::Resize(encoders::Point size) {
  std::shared_ptr<videoStreamer> current = currentStreamer();
  if (!current) return;
  Status reinit = current->Reinit(size);
  // The grabber follows the desk even when the new encoder could not be made.
  rememberWindowSize();
  if (!reinit) {
    log::Printf("✗ Resize re-init failed: %s", reinit.error().message().c_str());
    return;
  }
  log::Printf("✓ Video stream successfully resized to %lldx%lld", static_cast<long long>(size.X),
              static_cast<long long>(size.Y));
}

encoders::Point SessionMedia::VideoSize() const { return encoder_.Size(); }

encoders::Point SessionMedia::WindowSize() const {
  std::lock_guard lock(windowMu_);
  return windowSize_;
}

void SessionMedia::rememberWindowSize() {
  const capture::Rectangle& bounds = grabber_.Screen().Bounds;
  std::lock_guard lock(windowMu_);
  windowSize_ = {bounds.Width(), bounds.Height()};
}

std::shared_ptr<videoStreamer> SessionMedia::currentStreamer() {
  std::lock_guard lock(mu_);
  return streamer_;
}

void SessionMedia::Close() {
  std::unique_ptr<audio::AudioStreamer> audio;
  std::shared_ptr<videoStreamer> video;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (std::exchange(counted_, false)) metrics_.SessionEnded();
    audio = std::move(audioStreamer_);
    video = streamer_;  // kept: a repeated close does nothing more
  }
  if (audio) {
    log::Printf("  - Stopping audio streamer...");
    audio->Stop();
  }
  if (video) {
    log::Printf("  - Stopping streamer...");
    video->close();
  }
  // Only now that no streamer thread uses them: the grabber stops and, with the streamers done
  // with it, the last reference to the encoder closes it.
  grabber_.Stop();
  encoder_.Release().reset();
}

}  // namespace qv::rtc

#include "rtc/session_media.h"

#include <utility>

#include "common/log.h"
#include "rtc/internal/counted_writer.h"

namespace qv::rtc {

SessionMedia::SessionMedia(capture::ScreenGrabber& grabber, const encoders::Service& encService,
                           encoders::EncoderConfig* config, audio::StreamerOptions audioOptions,
                           MediaMetrics& counts)
    : grabber(grabber),
      encService(encService),
      config(config),
      audioOptions(std::move(audioOptions)),
      metrics(counts) {}

void SessionMedia::SetTracks(std::shared_ptr<SampleWriter> video,
                             std::unique_ptr<SampleWriter> audio) {
  std::lock_guard lock(mu);
  videoWriter = std::move(video);
  audioWriter = audio ? std::make_unique<internal::CountedWriter>(
                            std::move(audio), metrics.audioFramesSent, metrics.audioBytesSent)
                      : nullptr;
}

Status SessionMedia::CreateEncoder(encoders::Codec negotiated, bool dataChannelSetup) {
  int rate = grabber.Fps();
  if (config && config->FPS > 0) rate = static_cast<int>(config->FPS);
  encoders::Codec codec = negotiated;
  auto created = newEncoder(negotiated, dataChannelSetup, rate, codec);
  if (!created) return std::unexpected(std::move(created).error());
  SharedEncoder shared = ShareEncoder(std::move(*created));
  Result<encoders::Point> size = shared->VideoSize();
  if (!size) return std::unexpected(std::move(size).error());
  log::Printf("✓ Encoder created: codec=%d, mode=%d, size=%lldx%lld, fps=%d", codec,
              StreamingModeOf(codec), static_cast<long long>(size->X),
              static_cast<long long>(size->Y), rate);
  {
    std::lock_guard sizes(sizeMu);
    videoSize = *size;
  }
  rememberWindowSize();
  std::lock_guard lock(mu);
  fps = rate;
  finalCodec = codec;
  encoder = std::move(shared);
  return {};
}

// Sets codec to the codec of the encoder it tries last.
Result<std::unique_ptr<encoders::Encoder>> SessionMedia::newEncoder(encoders::Codec negotiated,
                                                                    bool dataChannelSetup, int rate,
                                                                    encoders::Codec& codec) const {
  const capture::Rectangle& bounds = grabber.Screen().Bounds;
  const encoders::Point size{bounds.Width(), bounds.Height()};
  if (!config) {
    codec = negotiated;
    return encService.NewEncoder(negotiated, size, rate);
  }
  const encoders::Codec primary = config->Codec;
  codec = primary;
  auto created = encService.NewEncoderWithConfig(primary, size, rate, config);
  if (created) return created;
  if (dataChannelSetup) {
    log::Printf("Failed to create encoder with codec %d, trying fallback: %s", primary,
                created.error().message().c_str());
    codec = config->FallbackCodec;
    return encService.NewEncoderWithConfig(codec, size, rate, config);
  }
  log::Printf("Failed to create encoder with codec %d, using negotiated: %s", primary,
              created.error().message().c_str());
  codec = negotiated;
  return encService.NewEncoder(negotiated, size, rate);
}

void SessionMedia::CreateTrackStreamer() {
  std::lock_guard lock(mu);
  streamer = newStreamer(nullptr);
  log::Printf("✓ Streamer created for VideoTrack mode");
}

bool SessionMedia::SendsOnDataChannel() const {
  std::lock_guard lock(mu);
  return StreamingModeOf(finalCodec) == DataChannelMode;
}

void SessionMedia::BindChannel(std::shared_ptr<webrtc::DataChannel> channel) {
  // Waits for the old streamer's frame in progress, which never waits on this thread.
  if (std::shared_ptr<videoStreamer> previous = currentStreamer()) previous->close();
  std::lock_guard lock(mu);
  if (closed) return;
  streamer = newStreamer(std::move(channel));
}

void SessionMedia::StartChannelStreamer() {
  if (!SendsOnDataChannel()) return;
  if (std::shared_ptr<videoStreamer> current = currentStreamer()) current->start();
}

// Called with mu held.
std::unique_ptr<videoStreamer> SessionMedia::newStreamer(
    std::shared_ptr<webrtc::DataChannel> channel) {
  return newRTCStreamerWithConfig(videoWriter, std::move(channel), grabber, encoder, VideoSize(),
                                  fps, config, finalCodec, encService, metrics);
}

void SessionMedia::Start(const std::string& sessionID, bool dataChannelSetup) {
  std::lock_guard lock(mu);
  if (closed) return;
  if (!std::exchange(counted, true)) metrics.SessionStarted();
  // In the data-channel set-up the streamer starts when the browser's channel opens.
  if (!dataChannelSetup && streamer) streamer->start();
  if (!audioWriter || audioStreamer) return;
  audioStreamer = std::make_unique<audio::AudioStreamer>(sessionID, *audioWriter, audioOptions);
  if (Status started = audioStreamer->Start(); !started) {
    log::Printf("⚠️  Failed to start audio streamer: %s", started.error().message().c_str());
  } else {
    log::Printf("✓ Audio streamer started");
  }
}

void SessionMedia::ForceKeyFrame() {
  metrics.keyFrameRequests.Add();
  if (std::shared_ptr<videoStreamer> current = currentStreamer()) current->ForceKeyFrame();
}

void SessionMedia::SetBitrate(int64_t bitsPerSecond) {
  if (std::shared_ptr<videoStreamer> current = currentStreamer())
    current->SetBitrate(bitsPerSecond);
}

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
  {
    std::lock_guard sizes(sizeMu);
    videoSize = size;
  }
  log::Printf("✓ Video stream successfully resized to %lldx%lld", static_cast<long long>(size.X),
              static_cast<long long>(size.Y));
}

encoders::Point SessionMedia::VideoSize() const {
  std::lock_guard lock(sizeMu);
  return videoSize;
}

encoders::Point SessionMedia::WindowSize() const {
  std::lock_guard lock(sizeMu);
  return windowSize;
}

void SessionMedia::rememberWindowSize() {
  const capture::Rectangle& bounds = grabber.Screen().Bounds;
  std::lock_guard lock(sizeMu);
  windowSize = {bounds.Width(), bounds.Height()};
}

std::shared_ptr<videoStreamer> SessionMedia::currentStreamer() {
  std::lock_guard lock(mu);
  return streamer;
}

void SessionMedia::Close() {
  std::unique_ptr<audio::AudioStreamer> audio;
  std::shared_ptr<videoStreamer> video;
  SharedEncoder released;
  {
    std::lock_guard lock(mu);
    closed = true;
    if (std::exchange(counted, false)) metrics.SessionEnded();
    audio = std::move(audioStreamer);
    video = streamer;  // kept: a repeated close does nothing more
    released = std::move(encoder);
  }
  if (audio) {
    log::Printf("  - Stopping audio streamer...");
    audio->Stop();
  }
  if (video) {
    log::Printf("  - Stopping streamer...");
    video->close();
  }
  // Only now that no streamer thread uses them: the grabber stops and, with the streamer's own
  // reference gone, the last reference to the encoder closes it.
  grabber.Stop();
  released.reset();
}

}  // namespace qv::rtc

// The streamer's life cycle, key-frame requests and Reinit.
#include "rtc/streamer.h"

#include <algorithm>
#include <utility>

#include "common/log.h"
#include "encoders/bitrate_control.h"
#include "rtc/internal/rtc_streamer.h"

namespace qv::rtc {

StreamingMode StreamingModeOf(encoders::Codec codec) {
  switch (codec) {
    case encoders::kCodecMJPEG:
    case encoders::kCodecScreenShare:
    case encoders::kCodecDelta:
      return DataChannelMode;
    default:
      return VideoTrackMode;
  }
}

SharedEncoder ShareEncoder(std::unique_ptr<encoders::Encoder> encoder) {
  return SharedEncoder(encoder.release(), [](encoders::Encoder* e) {
    (void)e->Close();
    delete e;
  });
}

std::unique_ptr<videoStreamer> newRTCStreamerWithConfig(
    std::shared_ptr<SampleWriter> track, std::shared_ptr<webrtc::DataChannel> dataChannel,
    capture::ScreenGrabber& grabber, SharedEncoder encoder, encoders::Point size, int fps,
    encoders::EncoderConfig* config, encoders::Codec codec, const encoders::Service& encService,
    MediaMetrics& metrics, StillPacing still) {
  if (dataChannel) {
    log::Printf("✓ Streamer created with DataChannel");
  } else if (track) {
    log::Printf("✓ Streamer created for VideoTrack mode");
  }
  log::Printf("Creating streamer: mode=%d, codec=%d, hasTrack=%s, hasDataChannel=%s",
              StreamingModeOf(codec), codec, BoolText(track != nullptr),
              BoolText(dataChannel != nullptr));
  return std::make_unique<internal::rtcStreamer>(std::move(track), std::move(dataChannel), grabber,
                                                 std::move(encoder), size, fps, config, codec,
                                                 encService, metrics, still);
}

namespace internal {

rtcStreamer::rtcStreamer(std::shared_ptr<SampleWriter> track,
                         std::shared_ptr<webrtc::DataChannel> channel,
                         capture::ScreenGrabber& grabber, SharedEncoder encoder,
                         encoders::Point size, int fps, encoders::EncoderConfig* config,
                         encoders::Codec codec, const encoders::Service& encService,
                         MediaMetrics& counts, StillPacing still)
    : mode(StreamingModeOf(codec)),
      track(std::move(track)),
      dataChannel(std::move(channel)),
      screen(grabber),
      rectSource(codec == encoders::kCodecDelta ? dynamic_cast<capture::DirtyRectSource*>(&grabber)
                                                : nullptr),
      fps(std::max(fps, 1)),
      encoderConfig(config),
      codec(codec),
      encService(encService),
      still(still),
      metrics(counts),
      handover(grabber),
      encoder(std::move(encoder)),
      size(size) {}

rtcStreamer::~rtcStreamer() { close(); }

void rtcStreamer::start() {
  std::lock_guard lock(runMu);
  if (started || closed) return;
  started = true;
  log::Printf("✓ Starting streamer: mode=%d, codec=%d", mode, codec);
  output = std::thread([this] { runOutput(); });
  receiver = std::thread([this] { runReceiver(); });
}

void rtcStreamer::close() {
  std::lock_guard lock(runMu);
  if (closed) return;
  closed = true;
  {
    std::lock_guard wakeLock(wakeMu);
    stop = true;
  }
  wake.notify_all();
  if (output.joinable()) output.join();
  if (receiver.joinable()) receiver.join();
  SharedEncoder released;
  {
    std::lock_guard frameLock(frameMu);
    // The output thread gives back what it holds when it stops on the signal, but not after
    // too many errors, while the receiver went on taking frames.
    handover.GiveBackAll();
    released = std::move(encoder);
  }
}

void rtcStreamer::ForceKeyFrame() {
  SharedEncoder current;
  {
    std::lock_guard lock(frameMu);
    current = encoder;
  }
  if (!current) return;
  current->ForceKeyFrame();
  log::Printf("✓ Keyframe requested via encoder interface");
  // A still screen would carry the key frame only at its next keep-alive.
  {
    std::lock_guard lock(wakeMu);
    keyFrameWanted = true;
  }
  wake.notify_all();
}

void rtcStreamer::SetBitrate(int64_t bitsPerSecond) {
  SharedEncoder current;
  {
    std::lock_guard lock(frameMu);
    current = encoder;
    bitrate = bitsPerSecond;
  }
  ApplyBitrate(current.get(), bitsPerSecond);
}

void rtcStreamer::ApplyBitrate(encoders::Encoder* target, int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return;
  if (auto* control = dynamic_cast<encoders::BitrateControl*>(target)) {
    control->SetBitrate(bitsPerSecond);
  }
}

Status rtcStreamer::Reinit(encoders::Point newSize) {
  log::Printf("✓ Streamer re-initializing for %lldx%lld", static_cast<long long>(newSize.X),
              static_cast<long long>(newSize.Y));
  if (Status grabbed = screen.Reinit(newSize.X, newSize.Y); !grabbed) {
    return Wrap("grabber reinit failed: %s", grabbed.error());
  }
  auto created = encService.NewEncoderWithConfig(codec, newSize, fps, encoderConfig);
  if (!created) return Wrap("encoder re-creation failed: %s", created.error());
  SharedEncoder replaced = ShareEncoder(std::move(*created));
  {
    std::lock_guard lock(frameMu);
    if (!encoder) return Fail("streamer is closed");
    // A link that is narrower than the profile stays so after a resize: the new encoder starts at
    // the rate the loss controller last chose, not at the profile's.
    ApplyBitrate(replaced.get(), bitrate);
    // The output thread keeps its own reference to the old encoder until its frame is done.
    std::swap(encoder, replaced);
    size = newSize;
  }
  log::Printf("✓ Streamer re-initialized successfully with new encoder");
  ForceKeyFrame();
  return {};
}

bool rtcStreamer::stopRequested() {
  std::lock_guard lock(wakeMu);
  return stop;
}

void rtcStreamer::signalFrame() {
  {
    std::lock_guard lock(wakeMu);
    frameWaiting = true;
  }
  wake.notify_all();
}

bool rtcStreamer::waitForTurn(const OutputPacer& pacer) {
  std::unique_lock lock(wakeMu);
  for (;;) {
    if (stop) return false;
    const Clock::time_point due = pacer.Due(frameWaiting, keyFrameWanted);
    if (Clock::now() >= due) {
      // A frame or a request arriving from here on wakes the next turn.
      frameWaiting = false;
      keyFrameWanted = false;
      return true;
    }
    wake.wait_until(lock, due);
  }
}

}  // namespace internal
}  // namespace qv::rtc

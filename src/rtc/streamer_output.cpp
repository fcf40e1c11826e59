// The streamer's two threads: the receiver keeps the newest frame the grabber delivered, and
// the output thread encodes it at its turns (see OutputPacer) and sends the payload.
#include <optional>
#include <span>
#include <utility>

#include "common/frame_trace.h"
#include "common/log.h"
#include "encoders/delta_encoder.h"
#include "encoders/still_refinement.h"
#include "encoders/yuv_libyuv.h"
#include "rtc/internal/duration_text.h"
#include "rtc/internal/rtc_streamer.h"
#include "rtc/internal/scaled_pool.h"

namespace qv::rtc::internal {
namespace {

// Errors logged per streamer, and the count above which the output thread gives up.
constexpr int kLoggedErrors = 5;
constexpr int kMaxErrors = 20;
constexpr int64_t kStatsEvery = 300;

// How long the receiver waits on the raw queue before it looks at the stop signal and the RGBA
// queue again. The grabber hands RGBA copies only while the raw queue is full, so a frame never
// waits for this; it only bounds how late the receiver notices close().
constexpr std::chrono::milliseconds kReceiverWait{10};

// A scaled image borrowed from the pool for one encode, and put back whatever the outcome.
class ScaledImage {
 public:
  explicit ScaledImage(encoders::Point size) : image(ScaledImagePool().Get()) {
    if (!image || image->width != size.X || image->height != size.Y) {
      image = std::make_unique<RgbaImage>(size.X, size.Y);
    }
  }
  ~ScaledImage() { ScaledImagePool().Put(std::move(image)); }
  ScaledImage(const ScaledImage&) = delete;
  ScaledImage& operator=(const ScaledImage&) = delete;

  RgbaImage& get() { return *image; }

 private:
  RgbaImagePtr image;
};

// The delta encoder is told the changed rectangles of every frame it gets (none for a repeated
// frame, or when they are unknown), so that it never works from stale ones and compares whole
// frames only when it must.
void TellChangedRects(encoders::Encoder& encoder, std::span<const shmem::DirtyRectInfo> rects,
                      encoders::Point from, encoders::Point to) {
  auto* input = dynamic_cast<encoders::ExternalRectsInput*>(&encoder);
  if (!input) return;
  input->SetExternalRects(rects.empty() ? std::vector<encoders::DirtyRect>()
                                        : encoders::ScaleDirtyRects(rects, from, to));
}

// The picture of a screen gone still is encoded once more, sharp where the encoder can do so.
void RefineStill(encoders::Encoder& encoder) {
  if (auto* refinement = dynamic_cast<encoders::StillRefinement*>(&encoder)) {
    refinement->RefineNextFrame();
  }
}

}  // namespace

void rtcStreamer::runOutput() {
  prepareGrabber();
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
  log::Printf("✓ Fixed-rate output enabled: %d FPS (interval: %s)", fps,
              DurationText(interval).c_str());
  OutputPacer pacer(interval, still, Clock::now());
  int errors = 0;
  int64_t sent = 0;
  while (waitForTurn(pacer)) {
    const Clock::time_point turnStart = Clock::now();
    std::optional<Turn> turn = takeTurn();
    if (!turn) {  // no frame yet
      pacer.Waited(turnStart);
      continue;
    }
    if (!turn->fresh && pacer.RefinementDue(turnStart)) RefineStill(*turn->encoder);
    pacer.Turned(turnStart, turn->fresh);
    tracedSequence = turn->fresh && turn->frame.isRaw ? turn->frame.raw->Sequence : -1;
    if (Status streamed = streamTurn(*turn); !streamed) {
      ++errors;
      if (errors <= kLoggedErrors) {
        log::Printf("✗ Stream error at frame %lld: %s", static_cast<long long>(sent),
                    streamed.error().message().c_str());
      }
      if (errors > kMaxErrors) {
        log::Printf("✗ Too many stream errors (%d), stopping streamer", errors);
        return;
      }
      continue;
    }
    int64_t received = 0;
    bool isRaw = false;
    {
      std::lock_guard lock(frameMu);
      handover.Done();
      received = handover.received();
      isRaw = handover.isRaw();
    }
    ++sent;
    if (sent == 1 || sent % kStatsEvery == 0) {
      log::Printf("✓ Output stats: sent=%lld, received=%lld, FPS=%d (isRaw=%s)",
                  static_cast<long long>(sent), static_cast<long long>(received), fps,
                  BoolText(isRaw));
    }
  }
  std::lock_guard lock(frameMu);
  log::Printf("✓ Streamer stopped after sending %lld frames (received: %lld, skipped: %lld)",
              static_cast<long long>(sent), static_cast<long long>(handover.received()),
              static_cast<long long>(skippedFrameCount));
  handover.GiveBackAll();
}

void rtcStreamer::prepareGrabber() {
  screen.SetCalcDiffRect(codec == encoders::kCodecDelta);
  screen.Start();
  log::Printf("✓ Screen grabber started");
  screen.SetTargetFPS(fps);
  log::Printf("✓ Parametric FPS set: %d", fps);
}

// None before the first frame arrived. The encoder is taken with the frame, so a concurrent
// Reinit takes effect from the next turn on.
std::optional<rtcStreamer::Turn> rtcStreamer::takeTurn() {
  Turn turn;
  {
    std::lock_guard lock(frameMu);
    std::optional<FrameTake> frame = handover.Take();
    if (!frame || !encoder) return std::nullopt;
    turn.frame = std::move(*frame);
    turn.encoder = encoder;
    turn.size = size;
  }
  turn.fresh = turn.frame.sequence != takenSequence;
  takenSequence = turn.frame.sequence;
  return turn;
}

Status rtcStreamer::streamTurn(const Turn& turn) {
  if (turn.frame.isRaw) return streamRaw(*turn.frame.raw, turn);
  const RgbaImage& image = *turn.frame.rgba;
  std::span<const shmem::DirtyRectInfo> rects;
  if (turn.fresh) rects = turn.frame.rgbaRects;
  TellChangedRects(*turn.encoder, rects, {image.width, image.height}, turn.size);
  if (image.width == turn.size.X && image.height == turn.size.Y) {
    return stream(image, *turn.encoder);
  }
  ScaledImage scaled(turn.size);
  QV_RETURN_IF_ERROR(encoders::LibyuvScaleRGBA(image, scaled.get(), encoders::kFilterBilinear));
  return stream(scaled.get(), *turn.encoder);
}

Status rtcStreamer::stream(const RgbaImage& frame, encoders::Encoder& encoder) {
  if (frameCount == 0) {
    log::Printf("Encoding frame: %lldx%lld -> payload", static_cast<long long>(frame.width),
                static_cast<long long>(frame.height));
  }
  const Clock::time_point began = Clock::now();
  Result<encoders::Payload> encoded = encoder.Encode(frame);
  metrics.encodeSeconds.Observe(Clock::now() - began);
  if (!encoded) {
    log::Printf("✗ Encode error at frame %lld: %s", static_cast<long long>(frameCount),
                encoded.error().message().c_str());
  }
  return deliver(encoder, std::move(encoded));
}

// The delta encoder takes raw frames of any size; the others get frames of their own size, so
// that a desk that changed size before the stream's Reinit neither fails every frame nor uses
// up the error budget.
Status rtcStreamer::streamRaw(const shmem::RawFrame& raw, const Turn& turn) {
  encoders::Encoder& encoder = *turn.encoder;
  if (codec == encoders::kCodecDelta) {
    TellChangedRects(encoder, {}, {}, {});
    if (!turn.fresh && !raw.DirtyRects.empty()) {
      shmem::RawFrame repeated = raw;
      repeated.DirtyRects.clear();
      return encodeRaw(repeated, encoder);
    }
    return encodeRaw(raw, encoder);
  }
  if (raw.Width == turn.size.X && raw.Height == turn.size.Y) return encodeRaw(raw, encoder);
  ScaledImage scaled(turn.size);
  RgbaImage& image = scaled.get();
  QV_RETURN_IF_ERROR(encoders::LibyuvScaleBGRA(raw.Data, raw.Stride, raw.Width, raw.Height,
                                               image.pix, image.stride, image.width, image.height,
                                               encoders::kFilterBilinear));
  return stream(image, encoder);
}

Status rtcStreamer::encodeRaw(const shmem::RawFrame& raw, encoders::Encoder& encoder) {
  const Clock::time_point began = Clock::now();
  Result<encoders::Payload> encoded = encoder.EncodeRaw(raw);
  metrics.encodeSeconds.Observe(Clock::now() - began);
  if (!encoded) log::Printf("✗ EncodeRaw error: %s", encoded.error().message().c_str());
  return deliver(encoder, std::move(encoded));
}

// Counts the frame, sends a payload by mode and hands its buffer back to the encoder that made
// it.
Status rtcStreamer::deliver(encoders::Encoder& encoder, Result<encoders::Payload> encoded) {
  if (!encoded) return std::unexpected(std::move(encoded).error());
  ++frameCount;
  if (encoded->empty()) return {};
  metrics.framesEncoded.Add();
  if (tracedSequence >= 0) frametrace::Mark(frametrace::Stage::kEncoded, tracedSequence);
  Status sent;
  switch (mode) {
    case VideoTrackMode:
      sent = sendViaVideoTrack(*encoded);
      break;
    case DataChannelMode:
      sent = sendViaDataChannel(*encoded);
      break;
    default:
      sent = Fail(Sprintf("unknown streaming mode: %d", static_cast<int>(mode)));
  }
  if (sent) metrics.FrameSent(*encoded, mode == VideoTrackMode);
  encoder.ReturnBuffer(std::move(*encoded));
  if (sent && tracedSequence >= 0) frametrace::Mark(frametrace::Stage::kSent, tracedSequence);
  return sent;
}

void rtcStreamer::runReceiver() {
  while (!stopRequested()) {
    if (std::optional<RgbaImagePtr> image = screen.Frames().TryPop()) {
      std::vector<shmem::DirtyRectInfo> rects;
      if (rectSource) rects = rectSource->GetNextDirtyRects();
      {
        std::lock_guard lock(frameMu);
        if (handover.OfferRgba(std::move(*image), std::move(rects))) metrics.framesDropped.Add();
      }
      signalFrame();
      continue;
    }
    std::optional<shmem::RawFrame> raw = screen.RawFrames().PopFor(kReceiverWait);
    if (raw) {
      {
        std::lock_guard lock(frameMu);
        if (handover.OfferRaw(std::move(*raw))) metrics.framesDropped.Add();
      }
      signalFrame();
    } else if (screen.RawFrames().closed()) {
      return;  // the grabber stopped
    }
  }
}

}  // namespace qv::rtc::internal

#include "rtc/internal/frame_encoder.h"

#include <chrono>
#include <span>
#include <utility>

#include "common/frame_trace.h"
#include "common/log.h"
#include "encoders/delta_encoder.h"
#include "encoders/yuv_libyuv.h"
#include "rtc/internal/scaled_pool.h"
#include "rtc/streamer.h"

namespace qv::rtc::internal {
namespace {

// A scaled image borrowed from the pool for one encode, and put back whatever the outcome.
class ScaledImage {
 public:
  explicit ScaledImage(encoders::Point size) : image_(ScaledImagePool().Get()) {
    if (!image_ || image_->width != size.X || image_->height != size.Y) {
      image_ = std::make_unique<RgbaImage>(size.X, size.Y);
    }
  }
  ~ScaledImage() { ScaledImagePool().Put(std::move(image_)); }
  ScaledImage(const ScaledImage&) = delete;
  ScaledImage& operator=(const ScaledImage&) = delete;

  RgbaImage& get() { return *image_; }

 private:
  RgbaImagePtr image_;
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

}  // namespace

FrameEncoder::FrameEncoder(encoders::Codec codec, std::unique_ptr<PayloadSender> sender,
                           MediaMetrics& metrics)
    : delta_(codec == encoders::kCodecDelta),
      onTrack_(StreamingModeOf(codec) == VideoTrackMode),
      sender_(std::move(sender)),
      metrics_(metrics) {}

Status FrameEncoder::Encode(const EncodeTurn& turn) {
  tracedSequence_ = turn.fresh && turn.frame.isRaw ? turn.frame.raw->Sequence : -1;
  if (turn.frame.isRaw) return encodeRawTurn(*turn.frame.raw, turn);
  const RgbaImage& image = *turn.frame.rgba;
  std::span<const shmem::DirtyRectInfo> rects;
  if (turn.fresh) rects = turn.frame.rgbaRects;
  TellChangedRects(*turn.encoder, rects, {image.width, image.height}, turn.size);
  if (image.width == turn.size.X && image.height == turn.size.Y) {
    return encodeRgba(image, *turn.encoder);
  }
  ScaledImage scaled(turn.size);
  QV_RETURN_IF_ERROR(encoders::LibyuvScaleRGBA(image, scaled.get(), encoders::kFilterBilinear));
  return encodeRgba(scaled.get(), *turn.encoder);
}

Status FrameEncoder::encodeRgba(const RgbaImage& frame, encoders::Encoder& encoder) {
  if (frameCount_ == 0) {
    log::Printf("Encoding frame: %lldx%lld -> payload", static_cast<long long>(frame.width),
                static_cast<long long>(frame.height));
  }
  const auto began = std::chrono::steady_clock::now();
  Result<encoders::Payload> encoded = encoder.Encode(frame);
  metrics_.encodeSeconds.Observe(std::chrono::steady_clock::now() - began);
  if (!encoded) {
    log::Printf("✗ Encode error at frame %lld: %s", static_cast<long long>(frameCount_),
                encoded.error().message().c_str());
  }
  return deliver(encoder, std::move(encoded));
}

// The delta encoder takes raw frames of any size; the others get frames of their own size, so
// that a desk that changed size before the stream's Reinit neither fails every frame nor uses
// up the error budget.
Status FrameEncoder::encodeRawTurn(const shmem::RawFrame& raw, const EncodeTurn& turn) {
  encoders::Encoder& encoder = *turn.encoder;
  if (delta_) {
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
  return encodeRgba(image, encoder);
}

Status FrameEncoder::encodeRaw(const shmem::RawFrame& raw, encoders::Encoder& encoder) {
  const auto began = std::chrono::steady_clock::now();
  Result<encoders::Payload> encoded = encoder.EncodeRaw(raw);
  metrics_.encodeSeconds.Observe(std::chrono::steady_clock::now() - began);
  if (!encoded) log::Printf("✗ EncodeRaw error: %s", encoded.error().message().c_str());
  return deliver(encoder, std::move(encoded));
}

// Counts the frame, sends the payload and hands its buffer back to the encoder that made it.
Status FrameEncoder::deliver(encoders::Encoder& encoder, Result<encoders::Payload> encoded) {
  QV_ASSIGN_OR_RETURN(encoders::Payload payload, std::move(encoded));
  ++frameCount_;
  if (payload.empty()) return {};
  metrics_.framesEncoded.Add();
  if (tracedSequence_ >= 0) frametrace::Mark(frametrace::Stage::kEncoded, tracedSequence_);
  Status sent = sender_->Send(payload, frameCount_);
  if (sent) metrics_.FrameSent(payload, onTrack_);
  encoder.ReturnBuffer(std::move(payload));
  if (sent && tracedSequence_ >= 0) frametrace::Mark(frametrace::Stage::kSent, tracedSequence_);
  return sent;
}

}  // namespace qv::rtc::internal

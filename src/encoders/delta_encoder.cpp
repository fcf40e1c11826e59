#include "encoders/delta_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "encoders/delta_format.h"
#include "encoders/delta_rects.h"
#include "encoders/image_view.h"
#include "encoders/pools.h"
#include "encoders/yuv_libyuv.h"

namespace qv::encoders {
namespace {

constexpr int kDefaultQuality = 85;
constexpr int64_t kDefaultKeyFrameInterval = 300;
constexpr size_t kMaxBands = 50;
constexpr size_t kAssemblyCapacity = 65536;

class DeltaEncoder final : public Encoder, public ExternalRectsInput {
 public:
  DeltaEncoder(Point size, int quality, int64_t key_frame_interval)
      : size_(size), quality_(quality), keyFrameInterval_(key_frame_interval) {
    buffer_.reserve(kAssemblyCapacity);
  }

  // Frees the images and the assembly buffer but leaves the object usable: without lastFrame_, the
  // next Encode writes a key frame.
  Status Close() override {
    std::lock_guard lock(mu_);
    buffer_ = Bytes();
    lastFrame_.reset();
    scaled_.reset();
    return {};
  }

  Result<Payload> Encode(const RgbaImage& frame) override {
    std::lock_guard lock(mu_);
    return EncodeFrame(ViewOf(frame));
  }

  Result<Payload> EncodeRaw(const shmem::RawFrame& frame) override {
    std::lock_guard lock(mu_);
    if (!frame.DirtyRects.empty()) {
      // A list set by a call that writes a key frame stays pending for the next comparison.
      externalRects_ = ScaleDirtyRects(frame.DirtyRects, {frame.Width, frame.Height}, size_);
    }
    return EncodeFrame(ViewOf(frame));
  }

  void SetExternalRects(std::vector<DirtyRect> rects) override {
    std::lock_guard lock(mu_);
    externalRects_ = std::move(rects);
  }

  // Lifts the counter to the interval, so that the test in EncodeFrame fails and a key frame is
  // chosen over a delta.
  void ForceKeyFrame() override { framesSinceKF_.store(keyFrameInterval_); }

  void ReturnBuffer(Payload payload) override { DeltaPayloadPool().Put(std::move(payload)); }

  Result<Point> VideoSize() const override { return size_; }

 private:
  Result<Payload> EncodeFrame(const ImageView& frame);
  Result<ImageView> WorkingImage(const ImageView& frame);
  std::vector<DirtyRect> ChangedRects(const ImageView& frame);
  Result<Payload> KeyFrame(const ImageView& frame);
  Result<Payload> DeltaFrame(const ImageView& frame, const std::vector<DirtyRect>& rects);
  Result<Payload> Lend(Status written);
  RgbaImagePtr NewImage() const { return std::make_unique<RgbaImage>(size_.X, size_.Y); }

  const Point size_;
  const int quality_;
  const int64_t keyFrameInterval_;
  std::atomic<int64_t> framesSinceKF_{0};

  std::mutex mu_;  // guards everything below
  uint32_t frameIndex_ = 0;
  RgbaImagePtr lastFrame_;
  RgbaImagePtr scaled_;  // the working image for frames of another size, kept for reuse
  std::vector<DirtyRect> externalRects_;
  Bytes buffer_;
};

Result<Payload> DeltaEncoder::EncodeFrame(const ImageView& frame) {
  ++frameIndex_;
  QV_ASSIGN_OR_RETURN(ImageView working, WorkingImage(frame));
  if (lastFrame_ && framesSinceKF_.load() < keyFrameInterval_) {
    std::vector<DirtyRect> rects = ChangedRects(working);
    framesSinceKF_.fetch_add(1);
    if (rects.empty()) return Payload();
    return DeltaFrame(working, rects);
  }
  return KeyFrame(working);
}

// The frame itself when it has the encoder's size and layout, else the frame scaled into an
// image of the encoder's size.
Result<ImageView> DeltaEncoder::WorkingImage(const ImageView& frame) {
  // The stride must match as well, because FindChangedBands and CopyRects use one byte offset for
  // both this image and lastFrame_; a padded frame of the right size therefore takes the scaling
  // path too.
  if (frame.width == size_.X && frame.height == size_.Y && frame.stride == size_.X * 4 &&
      frame.RowsFit()) {
    return frame;
  }
  if (!scaled_) scaled_ = NewImage();
  QV_RETURN_IF_ERROR(LibyuvScaleBGRA(
      frame.data, static_cast<int>(frame.stride), static_cast<int>(frame.width),
      static_cast<int>(frame.height), scaled_->pix, static_cast<int>(scaled_->stride),
      static_cast<int>(size_.X), static_cast<int>(size_.Y), kFilterBilinear));
  return ViewOf(*scaled_);
}

// Known rectangles replace the pixel comparison for one frame, as the swap empties externalRects_.
// Clipping keeps CopyRects inside the reference; a rectangle clipped to nothing stays in the list,
// and WriteDeltaFrame leaves it out.
std::vector<DirtyRect> DeltaEncoder::ChangedRects(const ImageView& frame) {
  std::vector<DirtyRect> rects;
  if (externalRects_.empty()) return FindChangedBands(ViewOf(*lastFrame_), frame, kMaxBands);
  rects.swap(externalRects_);
  for (DirtyRect& r : rects) r = ClipToFrame(r, size_);
  return rects;
}

// Updates the reference before compressing it, so that later frames are compared with the picture
// this payload was made from.
Result<Payload> DeltaEncoder::KeyFrame(const ImageView& frame) {
  if (!lastFrame_) lastFrame_ = NewImage();
  const size_t n = std::min(lastFrame_->pix.size(), frame.data.size());
  if (n > 0 && frame.data.data() != lastFrame_->pix.data()) {
    std::memcpy(lastFrame_->pix.data(), frame.data.data(), n);
  }
  framesSinceKF_.store(0);
  return Lend(WriteKeyFrame(frameIndex_, ViewOf(*lastFrame_), quality_, buffer_));
}

// Only the listed rectangles enter the reference. A change outside them remains a difference
// there, for a later pixel comparison or key frame to pick up.
Result<Payload> DeltaEncoder::DeltaFrame(const ImageView& frame,
                                         const std::vector<DirtyRect>& rects) {
  CopyRects(frame, rects, *lastFrame_);
  return Lend(WriteDeltaFrame(frameIndex_, ViewOf(*lastFrame_), rects, buffer_));
}

Result<Payload> DeltaEncoder::Lend(Status written) {
  QV_RETURN_IF_ERROR(std::move(written));
  return DeltaPayloadPool().Lend(buffer_.data(), buffer_.size());
}

}  // namespace

// Copies both settings out of config, so changing it later does not affect this encoder.
Result<std::unique_ptr<Encoder>> newDeltaEncoder(Point size, int /*fps*/, EncoderConfig* config) {
  int quality = kDefaultQuality;
  int64_t interval = kDefaultKeyFrameInterval;
  if (config != nullptr && config->CompressionLevel > 0) {
    quality = static_cast<int>(config->CompressionLevel);
  }
  if (config != nullptr && config->KeyFrameInterval > 0) interval = config->KeyFrameInterval;
  return std::make_unique<DeltaEncoder>(size, quality, interval);
}

}  // namespace qv::encoders

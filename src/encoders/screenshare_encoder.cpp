/*
 * Compares each incoming frame with a remembered copy of an earlier one and either returns an
 * empty payload or compresses the whole frame to JPEG. Both entry points wrap their input in a
 * view and share one path: take up a pending force request, decide on skipping, remember the
 * frame, compress, lend the bytes from the pool. The remembered picture, skip counter and scratch
 * buffer have no lock and belong to the encoding thread; the force flag is atomic.
 */
#include "encoders/screenshare_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "encoders/jpeg.h"
#include "encoders/pools.h"

namespace qv::encoders {
namespace {

constexpr int kDefaultQuality = 90;
constexpr double kDefaultChangeThreshold = 0.01;
constexpr int64_t kDefaultMaxFramesNoKF = 300;
constexpr int64_t kSampleStep = 4;
// The bound is inclusive: three bytes each off by 7 sum to 21 and count as changed, while a sum of
// 20 does not.
constexpr int kChangedSampleMinSum = 21;

struct Settings {
  int quality = kDefaultQuality;
  double changeThreshold = kDefaultChangeThreshold;
  int64_t maxFramesNoKF = kDefaultMaxFramesNoKF;
  bool enableFrameSkip = true;
};

// The fourth byte of the pixel is ignored. The bytes promote to int before subtraction, so
// differences cannot wrap.
bool SampleChanged(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) >=
         kChangedSampleMinSum;
}

class ScreenShareEncoder final : public Encoder {
 public:
  ScreenShareEncoder(Point size, Settings settings) : size_(size), settings_(settings) {
    // The max keeps a negative product from turning into a huge size_t.
    buffer_.reserve(static_cast<size_t>(std::max<int64_t>(size.X * size.Y * 3, 0)));
  }

  Status Close() override {
    lastFrame_.reset();
    buffer_ = Bytes();
    return {};
  }

  Result<Payload> Encode(const RgbaImage& frame) override { return EncodeView(ViewOf(frame)); }

  Result<Payload> EncodeRaw(const shmem::RawFrame& frame) override {
    return EncodeView(ViewOf(frame));
  }

  // Taken up by the next Encode/EncodeRaw, which then forgets the last picture and sends.
  void ForceKeyFrame() override { forceSend_.store(true); }

  void ReturnBuffer(Payload payload) override { ScreenSharePayloadPool().Put(std::move(payload)); }

  Result<Point> VideoSize() const override { return size_; }

 private:
  Result<Payload> EncodeView(const ImageView& frame);
  bool Skip(const ImageView& frame);
  void Remember(const ImageView& frame);

  const Point size_;
  const Settings settings_;
  std::atomic<bool> forceSend_{false};
  RgbaImagePtr lastFrame_;
  int64_t framesSinceKF_ = 0;
  Bytes buffer_;
};

Result<Payload> ScreenShareEncoder::EncodeView(const ImageView& frame) {
  // The exchange reads and clears the flag in one step, so a request made after it stays set for
  // the next frame. Other threads touch just this flag, never lastFrame_ itself.
  if (forceSend_.exchange(false)) {
    lastFrame_.reset();
    framesSinceKF_ = settings_.maxFramesNoKF;
  }
  if (Skip(frame)) {
    // The remembered picture is not updated on a skip, so slow changes add up against the same
    // reference until they reach the threshold.
    ++framesSinceKF_;
    return Payload();
  }
  Remember(frame);
  framesSinceKF_ = 0;
  // CompressJpeg appends, so the previous JPEG must go first; clearing keeps the capacity for
  // reuse.
  buffer_.clear();
  QV_RETURN_IF_ERROR(CompressJpeg(frame, settings_.quality, PixelOrder::kRedFirst, buffer_));
  return ScreenSharePayloadPool().Lend(buffer_.data(), buffer_.size());
}

bool ScreenShareEncoder::Skip(const ImageView& frame) {
  if (!lastFrame_ || !settings_.enableFrameSkip) return false;
  // With a limit of 300 the counter runs from 0 to 299 over 300 skips, and the next frame is sent
  // even if unchanged.
  if (framesSinceKF_ >= settings_.maxFramesNoKF) return false;
  return ChangeRate(ViewOf(*lastFrame_), frame) < settings_.changeThreshold;
}

// Keeps a copy of the frame's bytes as the picture the next frames are compared with; an
// existing copy of the same size is overwritten rather than made anew.
void ScreenShareEncoder::Remember(const ImageView& frame) {
  if (!lastFrame_ || lastFrame_->width != frame.width || lastFrame_->height != frame.height) {
    lastFrame_ = std::make_unique<RgbaImage>(std::max<int64_t>(frame.width, 0),
                                             std::max<int64_t>(frame.height, 0));
  }
  const size_t n = std::min(lastFrame_->pix.size(), frame.data.size());
  if (n > 0) std::memcpy(lastFrame_->pix.data(), frame.data.data(), n);
}

// Copies the values, so the encoder does not need the config after construction.
Settings SettingsFrom(const EncoderConfig* config) {
  Settings s;
  if (config == nullptr) return s;
  if (config->CompressionLevel > 0) s.quality = static_cast<int>(config->CompressionLevel);
  if (config->ChangeThreshold > 0) s.changeThreshold = config->ChangeThreshold;
  if (config->MaxFramesNoKF > 0) s.maxFramesNoKF = config->MaxFramesNoKF;
  s.enableFrameSkip = config->EnableFrameSkip;
  return s;
}

}  // namespace

double ChangeRate(const ImageView& old_image, const ImageView& new_image) {
  if (old_image.width != new_image.width || old_image.height != new_image.height) return 1.0;
  const ImageView new_at_old_stride{new_image.data, new_image.width, new_image.height,
                                    old_image.stride};
  // The loop steps through both images at the old stride, so the new data must hold its rows at
  // that stride or b would run past its end.
  if (!old_image.RowsFit() || !new_at_old_stride.RowsFit()) return 1.0;
  int64_t samples = 0;
  int64_t changed = 0;
  for (int64_t row = 0; row < old_image.height; row += kSampleStep) {
    const uint8_t* a = old_image.data.data() + row * old_image.stride;
    const uint8_t* b = new_image.data.data() + row * old_image.stride;
    for (int64_t col = 0; col < old_image.width; col += kSampleStep) {
      changed += SampleChanged(a + col * 4, b + col * 4) ? 1 : 0;
      ++samples;
    }
  }
  // A 1920x1080 frame gives 480 x 270 = 129,600 samples; at a threshold of 0.01, 1,296 changed
  // samples are enough to send it.
  return samples == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(samples);
}

Result<std::unique_ptr<Encoder>> newScreenShareEncoder(Point size, int /*fps*/,
                                                       EncoderConfig* config) {
  return std::make_unique<ScreenShareEncoder>(size, SettingsFrom(config));
}

}  // namespace qv::encoders

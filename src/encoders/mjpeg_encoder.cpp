#include "encoders/mjpeg_encoder.h"

#include <algorithm>

#include "encoders/image_view.h"
#include "encoders/jpeg.h"
#include "encoders/pools.h"

namespace qv::encoders {
namespace {

constexpr int kDefaultQuality = 85;

class MJPEGEncoder final : public Encoder {
 public:
  MJPEGEncoder(Point size, int quality) : size_(size), quality_(quality) {
    buffer_.reserve(static_cast<size_t>(std::max<int64_t>(size.X * size.Y * 3, 0)));
  }

  Status Close() override {
    buffer_ = Bytes();
    return {};
  }

  Result<Payload> Encode(const RgbaImage& frame) override { return Compress(ViewOf(frame)); }

  Result<Payload> EncodeRaw(const shmem::RawFrame& frame) override {
    return Compress(ViewOf(frame));
  }

  // Every payload is a complete picture.
  void ForceKeyFrame() override {}

  void ReturnBuffer(Payload payload) override { MJPEGPayloadPool().Put(std::move(payload)); }

  Result<Point> VideoSize() const override { return size_; }

 private:
  // Reading the blue-first pixels as such gives the true-colour JPEG that exchanging red and
  // blue first would give, and leaves the frame untouched.
  Result<Payload> Compress(const ImageView& frame) {
    buffer_.clear();
    QV_RETURN_IF_ERROR(CompressJpeg(frame, quality_, PixelOrder::kBlueFirst, buffer_));
    return MJPEGPayloadPool().Lend(buffer_.data(), buffer_.size());
  }

  const Point size_;
  const int quality_;
  Bytes buffer_;
};

}  // namespace

Result<std::unique_ptr<Encoder>> newMJPEGEncoder(Point size, int /*fps*/, EncoderConfig* config) {
  const int quality = config != nullptr && config->CompressionLevel > 0
                          ? static_cast<int>(config->CompressionLevel)
                          : kDefaultQuality;
  return std::make_unique<MJPEGEncoder>(size, quality);
}

}  // namespace qv::encoders

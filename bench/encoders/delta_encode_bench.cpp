// The delta encoder at 1920x1080 on the raw-frame path: an unchanged frame and a 16x16 change,
// each against a key frame of the same picture measured in the same run. The unchanged frame
// costs one comparison of every row with the reference (goal: at most 3% of a key frame); a
// 16x16 change reported by the desk costs a copy of 16 short rows and a tiny payload (goal: well
// under 1 ms). The same 16x16 change found by comparing rows is printed beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/log.h"
#include "encoders/delta_encoder.h"

namespace qv::encoders {
namespace {

constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;
constexpr int kRepeats = 7;

// A desktop-like picture: gradients with some fine detail that JPEG has to work for.
RgbaImage Scene() {
  RgbaImage image(kWidth, kHeight);
  uint32_t noise = 12345;
  for (int64_t y = 0; y < kHeight; ++y) {
    for (int64_t x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint8_t* p = image.pix.data() + y * image.stride + x * 4;
      const bool detail = (x / 64 + y / 32) % 5 == 0;
      p[0] = static_cast<uint8_t>(x / 8 + (detail ? noise >> 28 : 0));
      p[1] = static_cast<uint8_t>(y / 5 + (detail ? noise >> 26 : 0));
      p[2] = static_cast<uint8_t>((x + y) / 12);
      p[3] = 255;
    }
  }
  return image;
}

shmem::RawFrame RawOf(const RgbaImage& image, std::vector<shmem::DirtyRectInfo> rects) {
  shmem::RawFrame frame;
  frame.Data = image.pix;
  frame.Width = image.width;
  frame.Height = image.height;
  frame.Stride = image.stride;
  frame.DirtyRects = std::move(rects);
  return frame;
}

// Median microseconds per call over the repeats, each repeat running long enough to measure.
double MedianMicros(int iterations, const std::function<void()>& call) {
  std::vector<double> samples;
  for (int r = 0; r < kRepeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) call();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    samples.push_back(took.count() / iterations);
  }
  std::sort(samples.begin(), samples.end());
  return samples[kRepeats / 2];
}

// Encodes and gives the payload back, as the streamer does after sending it.
size_t EncodeOnce(Encoder& encoder, const shmem::RawFrame& frame) {
  Result<Payload> payload = encoder.EncodeRaw(frame);
  if (!payload) log::Fatalf("encode failed: %s", payload.error().message().c_str());
  const size_t size = payload->size();
  encoder.ReturnBuffer(std::move(*payload));
  return size;
}

// Key frames come only when forced, so that every other call measures what it names.
std::unique_ptr<Encoder> NewEncoder(EncoderConfig& config) {
  config.KeyFrameInterval = int64_t{1} << 40;
  auto encoder = newDeltaEncoder({kWidth, kHeight}, 30, &config);
  if (!encoder) log::Fatalf("delta encoder: %s", encoder.error().message().c_str());
  return std::move(*encoder);
}

// Switches a 16x16 block between two colours, so that every call sees it changed.
class BlinkingBlock {
 public:
  explicit BlinkingBlock(RgbaImage& image) : image_(image) {}
  void Toggle() {
    on_ = !on_;
    for (int64_t y = kY; y < kY + 16; ++y) {
      uint8_t* row = image_.pix.data() + y * image_.stride + kX * 4;
      std::fill(row, row + 16 * 4, static_cast<uint8_t>(on_ ? 40 : 220));
    }
  }
  static constexpr uint16_t kX = 800;
  static constexpr uint16_t kY = 500;

 private:
  RgbaImage& image_;
  bool on_ = false;
};

}  // namespace
}  // namespace qv::encoders

int main() {
  using namespace qv::encoders;
  qv::RgbaImage image = Scene();
  EncoderConfig config;
  std::unique_ptr<Encoder> encoder = NewEncoder(config);
  const qv::shmem::RawFrame plain = RawOf(image, {});
  size_t key_bytes = 0, block_bytes = 0, band_bytes = 0;

  const double key_us = MedianMicros(10, [&] {
    encoder->ForceKeyFrame();
    key_bytes = EncodeOnce(*encoder, plain);
  });
  const double unchanged_us = MedianMicros(50, [&] {
    if (EncodeOnce(*encoder, plain) != 0) qv::log::Fatalf("unchanged frame produced a payload");
  });

  BlinkingBlock block(image);
  const qv::shmem::RawFrame with_rect =
      RawOf(image, {{BlinkingBlock::kX, BlinkingBlock::kY, 16, 16}});
  const double block_us = MedianMicros(2000, [&] {
    block.Toggle();
    block_bytes = EncodeOnce(*encoder, with_rect);
  });
  const double band_us = MedianMicros(50, [&] {
    block.Toggle();
    band_bytes = EncodeOnce(*encoder, plain);
  });

  std::printf("delta encoder, 1920x1080 raw frames (median of %d runs)\n", kRepeats);
  std::printf("  key frame:                     %8.1f us  %7zu bytes\n", key_us, key_bytes);
  std::printf("  unchanged frame:               %8.1f us  ratio to key frame %.4f (goal <= 0.03)\n",
              unchanged_us, unchanged_us / key_us);
  std::printf(
      "  16x16 change, desk rectangle:  %8.1f us  %7zu bytes  ratio to key frame %.4f"
      " (goal well under 1000 us)\n",
      block_us, block_bytes, block_us / key_us);
  std::printf("  16x16 change, row comparison:  %8.1f us  %7zu bytes  ratio to key frame %.4f\n",
              band_us, band_bytes, band_us / key_us);
  return 0;
}

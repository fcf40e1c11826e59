#include "encoders/h264_encoder.h"

#include <utility>

#include "common/log.h"
#include "encoders/pools.h"
#include "encoders/x264_encoder.h"
#include "encoders/yuv_libyuv.h"

namespace qv::encoders {
namespace {

constexpr int64_t kDefaultBitrate = 4000000;
constexpr const char* kBannerRule = "========================================\n";

void PrintBanner(const char* kind, Point size, int fps) {
  Stdoutf("%s✓ H264 ENCODER: %s - %lldx%lld @ %dfps\n%s", kBannerRule, kind,
          static_cast<long long>(size.X), static_cast<long long>(size.Y), fps, kBannerRule);
}

// A hardware encoder on the GPU, or null; a handle that turns out to run in software is
// destroyed, as x264 does better than that.
MFVideoEncoder* CreateGpuEncoder(const HardwareEncoderApi& hw, Point size, int fps,
                                 int64_t bitrate) {
  log::Printf("[H264] Creating encoder: %lldx%lld @ %dfps, bitrate=%lld",
              static_cast<long long>(size.X), static_cast<long long>(size.Y), fps,
              static_cast<long long>(bitrate));
  MFVideoEncoder* handle = hw.Create(static_cast<int32_t>(size.X), static_cast<int32_t>(size.Y),
                                     fps, static_cast<int32_t>(bitrate));
  if (handle == nullptr) return nullptr;
  if (hw.IsHardware(handle) != 0) return handle;
  log::Printf("[H264] MF returned software encoder (slow), preferring x264");
  hw.Destroy(handle);
  return nullptr;
}

}  // namespace

Result<std::unique_ptr<Encoder>> newH264Encoder(Point size, int fps, EncoderConfig* config) {
  return newH264EncoderOn(kPlatformHardwareEncoder, size, fps, config);
}

Result<std::unique_ptr<Encoder>> newH264EncoderOn(const HardwareEncoderApi& hw, Point size, int fps,
                                                  EncoderConfig* config) {
  // A missing config or a bitrate of 0 or less selects 4000000.
  const int64_t bitrate =
      config != nullptr && config->Bitrate > 0 ? config->Bitrate : kDefaultBitrate;
  log::Printf("[H264] Checking hardware encoder availability...");
  // The probe only chooses the lines logged; creation is tried either way.
  if (hw.IsHardwareAvailable() != 0) {
    log::Printf("[H264] ✓ Hardware encoder is available on this system");
  } else {
    log::Printf("[H264] ⚠ Hardware encoder NOT available - will use software fallback");
    log::Printf(
        "[H264] Possible reasons: No GPU, outdated drivers, or GPU in use by another process");
  }
  if (MFVideoEncoder* handle = CreateGpuEncoder(hw, size, fps, bitrate)) {
    log::Printf("[H264] Encoder initialized (hardware GPU) - %lldx%lld @ %dfps",
                static_cast<long long>(size.X), static_cast<long long>(size.Y), fps);
    PrintBanner("hardware (GPU)", size, fps);
    // The encoder takes over the handle and destroys it in Close.
    return std::make_unique<H264Encoder>(hw, handle, size);
  }
  log::Printf("[H264] Media Foundation encoder not available, using x264 software encoder");
  const int64_t maxBitrate = config != nullptr ? config->MaxBitrate : 0;
  auto x264 = NewX264Encoder(size, fps, bitrate, maxBitrate);
  if (!x264) {
    log::Printf("[H264] x264 encoder also failed: %s", x264.error().message().c_str());
    // The x264 detail goes to the log only; the caller gets one general error.
    return Fail("H264 encoder not available (both MF and x264 failed)");
  }
  PrintBanner("x264 software", size, fps);
  return std::move(*x264);
}

H264Encoder::H264Encoder(const HardwareEncoderApi& api, MFVideoEncoder* handle, Point frame_size)
    : hw_(api),
      size_(frame_size),
      hwEncoder_(handle),
      outBuf_(kOutBufSize),
      nv12Buf_(static_cast<size_t>(frame_size.X * frame_size.Y * 3 / 2)) {}

H264Encoder::~H264Encoder() { (void)Close(); }

Status H264Encoder::Close() {
  std::lock_guard lock(mu_);
  if (hwEncoder_ != nullptr) hw_.Destroy(hwEncoder_);
  hwEncoder_ = nullptr;
  return {};
}

Result<int32_t> H264Encoder::EncodeLocked(std::span<const uint8_t> pixels, int64_t stride,
                                          int32_t* is_keyframe, bool announce_first) {
  if (hwEncoder_ == nullptr) return Fail("encoder not initialized");
  const auto y_size = static_cast<size_t>(size_.X * size_.Y);
  QV_RETURN_IF_ERROR(LibyuvConvertBGRAtoNV12(pixels, stride, std::span(nv12Buf_).first(y_size),
                                             size_.X, std::span(nv12Buf_).subspan(y_size), size_.X,
                                             size_.X, size_.Y));
  if (isFirstFrame_) {
    if (announce_first) log::Printf("[H264] Forcing KeyFrame on FIRST frame");
    hw_.ForceKeyFrame(hwEncoder_);
    isFirstFrame_ = false;
  }
  return hw_.Encode(hwEncoder_, nv12Buf_.data(), outBuf_.data(), kOutBufSize, is_keyframe);
}

Payload H264Encoder::LendOutput(int32_t n) const {
  return H264HardwarePayloadPool().Lend(outBuf_.data(), static_cast<size_t>(n));
}

Result<Payload> H264Encoder::Encode(const RgbaImage& frame) {
  std::lock_guard lock(mu_);
  int32_t is_keyframe = 0;
  QV_ASSIGN_OR_RETURN(auto r, EncodeLocked(frame.pix, frame.stride, &is_keyframe, true));
  const int64_t count = ++frameCount_;
  if (count == 1 || count % 100 == 0) {
    log::Printf("[H264] Encoded frame #%lld: result=%d bytes, keyframe=%s",
                static_cast<long long>(count), r, BoolText(is_keyframe != 0));
  }
  if (r < 0) {
    log::Printf("[H264] ERROR: Encode failed at frame #%lld, result=%d",
                static_cast<long long>(count), r);
    return Fail("H264 encode failed");
  }
  if (r > 0) return LendOutput(r);
  if (count < 10)
    log::Printf("[H264] Frame #%lld: No output (buffering)", static_cast<long long>(count));
  return Payload{};
}

Result<Payload> H264Encoder::EncodeRaw(const shmem::RawFrame& frame) {
  std::lock_guard lock(mu_);
  QV_ASSIGN_OR_RETURN(auto r, EncodeLocked(frame.Data, frame.Stride, nullptr, false));
  if (r < 0) return Fail(Sprintf("H264 encode failed: %d", r));
  if (r > 0) return LendOutput(r);
  return Payload{};
}

void H264Encoder::ForceKeyFrame() {
  std::lock_guard lock(mu_);
  if (hwEncoder_ != nullptr) hw_.ForceKeyFrame(hwEncoder_);
}

// Does not take mu, so it does not wait for an encode that holds it.
void H264Encoder::ReturnBuffer(Payload payload) {
  H264HardwarePayloadPool().Put(std::move(payload));
}

Result<Point> H264Encoder::VideoSize() const { return size_; }

}  // namespace qv::encoders

#include "encoders/x264_encoder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>
#include <utility>

extern "C" {
#include <x264.h>
}

#include "common/log.h"
#include "encoders/h264_repeat.h"
#include "encoders/pools.h"
#include "encoders/yuv_libyuv.h"

namespace qv::encoders {

// The open x264 encoder and the I420 picture the frames are converted into.
struct X264Encoder::X264 {
  x264_t* enc = nullptr;
  x264_picture_t pic{};
  bool pic_allocated = false;
  // Repeats of a still picture, when x264's stream allows them.
  std::optional<RepeatPictures> repeats;

  X264() = default;
  X264(const X264&) = delete;
  X264& operator=(const X264&) = delete;
  // Delayed frames are not drained: zerolatency keeps none.
  ~X264() {
    if (pic_allocated) x264_picture_clean(&pic);
    if (enc != nullptr) x264_encoder_close(enc);
  }
};

namespace {

bool FitsInt(int64_t v) { return v > 0 && v <= std::numeric_limits<int>::max(); }

constexpr int64_t kDefaultBitrate = 3000000;

// zerolatency cuts every picture into one slice per thread, and x264's own choice is one and a
// half threads per core: 22 slices on a 15-core host, where each slice's rate control and
// prediction start afresh. Measured at 1280x720 on a terminal page: moving pictures fell from
// SSIM 0.91 at 1 to 4 threads to 0.81 at 22, and the first busy picture after a refinement grew
// past the rate's buffer. Four threads still spread a large picture over four cores, and the
// stream is the same on every host with four or more cores.
constexpr unsigned kMaxThreads = 4;

int Threads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, kMaxThreads));
}

// x264 counts rates and sizes in kbit; a rate beyond its range is held at the largest it takes.
int Kbit(int64_t bits) {
  return static_cast<int>(std::clamp<int64_t>(bits / 1000, 1, std::numeric_limits<int>::max()));
}

// Without a rate of its own, x264's constant-quality default sends tens of megabits a second
// for a busy screen, far more than a browser's link takes.
void LimitRate(x264_param_t& p, int fps, int64_t bitrate, int64_t maxBitrate) {
  const int64_t ceiling = std::max(maxBitrate, bitrate);
  p.rc.i_rc_method = X264_RC_ABR;
  p.rc.i_bitrate = Kbit(bitrate);
  p.rc.i_vbv_max_bitrate = Kbit(ceiling);
  p.rc.i_vbv_buffer_size = Kbit(ceiling * 3 / (2 * std::max(fps, 1)));
}

// A refinement's buffer: room for a picture of text at kRefinementQp, whatever the rate.
constexpr int64_t kRefinementBufferBits = 16'000'000;

Result<x264_param_t> Params(int width, int height, int fps, int64_t bitrate, int64_t maxBitrate) {
  x264_param_t p;
  if (x264_param_default_preset(&p, "ultrafast", "zerolatency") < 0) {
    return Fail("x264: invalid preset/tune name");
  }
  p.i_width = width;
  p.i_height = height;
  p.i_csp = X264_CSP_I420;
  p.i_log_level = X264_LOG_WARNING;
  p.i_bitdepth = 8;
  p.b_vfr_input = 0;
  p.b_repeat_headers = 1;
  p.b_annexb = 1;
  p.b_intra_refresh = 1;
  p.i_threads = Threads();
  p.i_keyint_max = fps;
  p.i_fps_num = static_cast<uint32_t>(fps);
  p.i_fps_den = 1;
  LimitRate(p, fps, bitrate, maxBitrate);
  if (x264_param_apply_profile(&p, "baseline") < 0) return Fail("x264: invalid profile name");
  return p;
}

}  // namespace

Result<std::unique_ptr<X264Encoder::X264>> X264Encoder::Open(Point size, int fps, int64_t bitrate,
                                                             int64_t maxBitrate, bool refinement) {
  // x264 takes only even sizes for 4:2:0. They are refused here rather than by
  // x264_encoder_open, whose failure path leaks its copy of the parameters.
  if (!FitsInt(size.X) || !FitsInt(size.Y) || size.X % 2 != 0 || size.Y % 2 != 0) {
    return Fail("x264: cannot open the encoder");
  }
  const int width = static_cast<int>(size.X);
  const int height = static_cast<int>(size.Y);
  QV_ASSIGN_OR_RETURN(auto params, Params(width, height, fps, bitrate, maxBitrate));
  if (refinement) {
    // 4x4 intra prediction follows glyph strokes; 16x16 prediction leaves them to the residual.
    params.analyse.intra |= X264_ANALYSE_I4x4;
    params.rc.i_vbv_buffer_size = Kbit(kRefinementBufferBits);
    params.rc.f_vbv_buffer_init = 1.0F;
  }

  auto x = std::make_unique<X264Encoder::X264>();
  x->enc = x264_encoder_open(&params);
  if (x->enc == nullptr) return Fail("x264: cannot open the encoder");
  // The headers travel again before every IDR picture; here they only tell what a repeat of a
  // picture must look like.
  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  const int header_bytes = x264_encoder_headers(x->enc, &nals, &nal_count);
  if (header_bytes < 0) return Fail("x264: cannot encode headers");
  x->repeats = RepeatPictures::FromHeaders(
      std::span<const uint8_t>(nals[0].p_payload, static_cast<size_t>(header_bytes)));
  if (x264_picture_alloc(&x->pic, X264_CSP_I420, width, height) < 0) {
    return Fail("x264: cannot allocate the input picture");
  }
  x->pic_allocated = true;
  return x;
}

Result<std::unique_ptr<X264Encoder>> X264Encoder::New(Point size, int fps, int64_t bitrate,
                                                      int64_t maxBitrate, Clock now) {
  if (bitrate <= 0) bitrate = kDefaultBitrate;
  log::Printf("[X264] Creating software encoder: %lldx%lld @ %dfps, bitrate=%lld",
              static_cast<long long>(size.X), static_cast<long long>(size.Y), fps,
              static_cast<long long>(bitrate));
  auto x = Open(size, fps, bitrate, maxBitrate);
  if (!x) {
    log::Printf("[X264] Failed to create encoder: %s", x.error().message().c_str());
    return std::unexpected(std::move(x).error());
  }
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  log::Printf("[X264] ✓ Encoder created successfully");
  log::Printf("[X264] Tune: zerolatency, Preset: ultrafast, Profile: baseline");
  return std::unique_ptr<X264Encoder>(new X264Encoder(
      std::move(*x), size, {fps, bitrate, std::max(maxBitrate, bitrate)}, std::move(now)));
}

X264Encoder::X264Encoder(std::unique_ptr<X264> x264, Point frame_size, Rate rate, Clock now)
    : size_(frame_size),
      opened_(rate),
      clock_(std::move(now)),
      requestedBitrate_(rate.bitrate),
      enc_(std::move(x264)),
      appliedBitrate_(rate.bitrate) {}

X264Encoder::~X264Encoder() { (void)Close(); }

Status X264Encoder::Close() {
  std::lock_guard lock(mu_);
  if (!enc_) return {};
  enc_.reset();
  log::Printf("[X264] Encoder closed");
  return {};
}

Result<Payload> X264Encoder::Encode(const RgbaImage& frame) {
  return EncodePixels(frame.pix, frame.stride, std::nullopt);
}

// Converted straight out of the ring, at the ring's stride: no copy of the frame is made.
Result<Payload> X264Encoder::EncodeRaw(const shmem::RawFrame& frame) {
  std::optional<PictureSource> source;
  if (frame.view) source = PictureSource{frame.view.get(), frame.Sequence, frame.Data.data()};
  return EncodePixels(frame.Data, frame.Stride, source);
}

Result<Payload> X264Encoder::EncodePixels(std::span<const uint8_t> pixels, int64_t stride,
                                          std::optional<PictureSource> source) {
  std::lock_guard lock(mu_);
  if (!enc_) return Fail("encoder closed");
  const bool repeated = source && source == converted_;
  if (repeated && enc_->repeats && !keyFramePending_ && !refinementPending_) {
    const Bytes repeat = enc_->repeats->Next();
    return X264PayloadPool().Lend(repeat.data(), repeat.size());
  }
  const bool refining = std::exchange(refinementPending_, false) && ReopenForRefinement();
  if (!repeated || refining) {
    converted_.reset();
    // x264 accepts only even sizes for I420, so its chroma planes hold exactly height / 2 rows.
    x264_image_t& img = enc_->pic.img;
    auto plane = [&](int i, int64_t rows) {
      return std::span<uint8_t>(img.plane[i], static_cast<size_t>(img.i_stride[i] * rows));
    };
    QV_RETURN_IF_ERROR(LibyuvConvertBGRAtoI420(
        pixels, stride, plane(0, size_.Y), img.i_stride[0], plane(1, size_.Y / 2), img.i_stride[1],
        plane(2, size_.Y / 2), img.i_stride[2], size_.X, size_.Y));
    converted_ = source;
  }

  ApplyRequestedBitrate();
  enc_->pic.i_pts = nextPts_++;
  enc_->pic.i_type = keyFramePending_ || refining ? X264_TYPE_IDR : X264_TYPE_AUTO;
  enc_->pic.i_qpplus1 = refining ? kRefinementQp + 1 : X264_QP_AUTO;
  keyFramePending_ = false;
  x264_nal_t* nals = nullptr;
  int nal_count = 0;
  x264_picture_t out;
  const int frame_bytes = x264_encoder_encode(enc_->enc, &nals, &nal_count, &enc_->pic, &out);
  if (refining) {
    // From the next picture on, the rate's buffer and the preset's analysis again.
    x264_param_t p;
    x264_encoder_parameters(enc_->enc, &p);
    p.analyse.intra &= ~X264_ANALYSE_I4x4;
    LimitRate(p, opened_.fps, appliedBitrate_, Ceiling(appliedBitrate_));
    if (x264_encoder_reconfig(enc_->enc, &p) < 0) log::Printf("[X264] Cannot end a refinement");
  }
  if (frame_bytes < 0) return Fail("x264: cannot encode picture");
  if (frame_bytes == 0) return Payload{};
  // x264 lays the frame's NAL units out back to back from the first one's payload.
  const std::span<const uint8_t> picture(nals[0].p_payload, static_cast<size_t>(frame_bytes));
  if (!enc_->repeats) return X264PayloadPool().Lend(picture.data(), picture.size());
  const Bytes renumbered = enc_->repeats->Follow(picture);
  return X264PayloadPool().Lend(renumbered.data(), renumbered.size());
}

void X264Encoder::ForceKeyFrame() {
  log::Printf("[X264] ForceKeyFrame requested (handled by GOP settings)");
  std::lock_guard lock(mu_);
  const auto now = clock_();
  if (lastKeyFrameRequest_ && now - *lastKeyFrameRequest_ < kKeyFrameCoalescing) return;
  lastKeyFrameRequest_ = now;
  keyFramePending_ = true;
}

void X264Encoder::RefineNextFrame() {
  std::lock_guard lock(mu_);
  refinementPending_ = true;
}

Status X264Encoder::ReopenForRefinement() {
  auto fresh = Open(size_, opened_.fps, appliedBitrate_, Ceiling(appliedBitrate_), true);
  if (!fresh) {
    log::Printf("[X264] Cannot refine a still picture: %s", fresh.error().message().c_str());
    return std::unexpected(std::move(fresh).error());
  }
  enc_ = std::move(*fresh);
  converted_.reset();
  return {};
}

void X264Encoder::SetBitrate(int64_t bitsPerSecond) {
  if (bitsPerSecond > 0) requestedBitrate_.store(bitsPerSecond);
}

void X264Encoder::ApplyRequestedBitrate() {
  const int64_t requested = requestedBitrate_.load();
  if (requested == appliedBitrate_) return;
  x264_param_t p;
  x264_encoder_parameters(enc_->enc, &p);
  LimitRate(p, opened_.fps, requested, Ceiling(requested));
  if (x264_encoder_reconfig(enc_->enc, &p) < 0) {
    log::Printf("[X264] Cannot change the bit rate to %lld", static_cast<long long>(requested));
  }
  appliedBitrate_ = requested;
}

// x264's average counts from the start, so after a cut it would spend the bits the higher rate
// left unspent, up to the ceiling: below the opened rate the ceiling is the rate itself.
int64_t X264Encoder::Ceiling(int64_t bitrate) const {
  return bitrate < opened_.bitrate ? bitrate : opened_.maxBitrate;
}

void X264Encoder::ReturnBuffer(Payload payload) { X264PayloadPool().Put(std::move(payload)); }

Result<Point> X264Encoder::VideoSize() const { return size_; }

}  // namespace qv::encoders

// The software H.264 encoder on libx264: blue-first frames are converted to I420 straight into
// x264's input picture and encoded with the "ultrafast" preset, "zerolatency" tune and
// "baseline" profile, with periodic intra refresh. Each payload is the frame's NAL units in
// Annex B form, lent from the process-wide x264 pool. A ring frame encoded again unchanged (the
// keep-alive of a still screen) becomes a repeat of a few bytes (RepeatPictures) instead of an
// x264 picture, unless a key frame is due.
//
// Every call is serialised by the encoder's own mutex, so ForceKeyFrame and Close may come from
// other threads than the one encoding.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "common/error.h"
#include "encoders/bitrate_control.h"
#include "encoders/encoder.h"
#include "encoders/still_refinement.h"

namespace qv::encoders {

class X264Encoder final : public Encoder, public BitrateControl, public StillRefinement {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Key-frame requests closer together than this are served by one IDR picture: the browser
  // repeats its requests while it waits, and each IDR is large enough to cause more loss.
  static constexpr std::chrono::milliseconds kKeyFrameCoalescing{500};

  // Average bit rate (3,000,000 when not above 0) within a ceiling of maxBitrate (the average
  // when not above it), over a buffer of one and a half frame periods: no picture is allowed to
  // be many times the average, which a low-latency stream would have to queue. now defaults to
  // the steady clock.
  [[nodiscard]] static Result<std::unique_ptr<X264Encoder>> New(Point size, int fps,
                                                                int64_t bitrate,
                                                                int64_t maxBitrate = 0,
                                                                Clock now = {});

  ~X264Encoder() override;
  Status Close() override;
  [[nodiscard]] Result<Payload> Encode(const RgbaImage& frame) override;
  [[nodiscard]] Result<Payload> EncodeRaw(const shmem::RawFrame& frame) override;
  // The next picture encoded becomes an IDR picture, unless a request was already taken within
  // kKeyFrameCoalescing.
  void ForceKeyFrame() override;
  void ReturnBuffer(Payload payload) override;
  Result<Point> VideoSize() const override;
  // Below the rate the encoder was opened with, the rate is also the ceiling: a link that lost
  // packets at a higher rate takes no peaks either.
  void SetBitrate(int64_t bitsPerSecond) override;
  // The next picture is encoded afresh: an IDR picture at kRefinementQp from a newly opened x264,
  // which goes on with the stream from there. A P picture cannot be refined in place: x264's
  // rate control pulls a forced quantiser back to its own estimate row by row, and its VBV
  // buffer holds no more than one and a half pictures of the moving screen, whatever time the
  // screen stood still. The fresh encoder's buffer is opened wide for this one picture and set
  // back to the rate's afterwards; it also serves a pending key-frame request.
  void RefineNextFrame() override;

  // Sharp enough for text: luma SSIM above 0.99 for a dense page of small glyphs, at about 0.6
  // of the bytes the same picture takes at quantiser 18.
  static constexpr int kRefinementQp = 28;

 private:
  struct X264;
  // The rate the encoder was opened with, which SetBitrate scales.
  struct Rate {
    int fps = 0;
    int64_t bitrate = 0;
    int64_t maxBitrate = 0;
  };
  X264Encoder(std::unique_ptr<X264> x264, Point frame_size, Rate rate, Clock now);
  // refinement: for a first picture many times the rate's (see RefineNextFrame).
  static Result<std::unique_ptr<X264>> Open(Point size, int fps, int64_t bitrate,
                                            int64_t maxBitrate, bool refinement = false);
  // Replaces x264 with one opened for a refinement. Requires mu_.
  Status ReopenForRefinement();
  // Which ring frame x264's input picture holds: the output encodes its newest frame again at
  // every tick while no newer one comes (a still desk), and a repeat needs no second conversion
  // nor x264 at all.
  // A frame is known by its ring mapping, its number in the ring and where its pixels lie;
  // frames from no ring (nor RGBA images) are always converted.
  struct PictureSource {
    const void* ring = nullptr;
    int64_t sequence = 0;
    const uint8_t* pixels = nullptr;
    friend bool operator==(const PictureSource&, const PictureSource&) = default;
  };
  Result<Payload> EncodePixels(std::span<const uint8_t> pixels, int64_t stride,
                               std::optional<PictureSource> source);
  // The ceiling of the rate bitrate.
  int64_t Ceiling(int64_t bitrate) const;
  // Reconfigures x264 when SetBitrate asked for another rate. Requires mu_.
  void ApplyRequestedBitrate();

  const Point size_;
  const Rate opened_;
  const Clock clock_;
  std::atomic<int64_t> requestedBitrate_;
  std::mutex mu_;
  std::unique_ptr<X264> enc_;  // null once closed
  int64_t nextPts_ = 0;
  int64_t appliedBitrate_;  // guarded by mu_
  bool keyFramePending_ = false;
  bool refinementPending_ = false;
  std::optional<PictureSource> converted_;  // what the input picture holds; none: unknown
  std::optional<std::chrono::steady_clock::time_point> lastKeyFrameRequest_;
};

// The factory form the H.264 front uses.
[[nodiscard]] inline Result<std::unique_ptr<X264Encoder>> NewX264Encoder(Point size, int fps,
                                                                         int64_t bitrate,
                                                                         int64_t maxBitrate = 0) {
  return X264Encoder::New(size, fps, bitrate, maxBitrate);
}

}  // namespace qv::encoders

// Codec 1: the H.264 factory and the front of the hardware encoder. The factory prefers the
// platform's hardware encoder when it really runs on the GPU and otherwise falls back to x264
// (X264Encoder). H264Encoder converts each frame to NV12 and drives the hardware module.
//
// Every H264Encoder call that reaches the module holds the encoder's own mutex, since the module
// itself takes no locks; the encoder may be closed or asked for a key frame from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/error.h"
#include "encoders/encoder.h"
#include "encoders/mf_encoder.h"
#include "encoders/profile.h"

namespace qv::encoders {

// The hardware module's six entry points, as a table so a test can stand in for the hardware.
struct HardwareEncoderApi {
  int32_t (*IsHardwareAvailable)();
  MFVideoEncoder* (*Create)(int32_t width, int32_t height, int32_t fps, int32_t bitrate);
  int32_t (*IsHardware)(MFVideoEncoder*);
  void (*ForceKeyFrame)(MFVideoEncoder*);
  int32_t (*Encode)(MFVideoEncoder*, const uint8_t* nv12, uint8_t* output, int32_t capacity,
                    int32_t* is_keyframe);
  void (*Destroy)(MFVideoEncoder*);
};

inline constexpr HardwareEncoderApi kPlatformHardwareEncoder = {
    MFVideoEncoder_IsHardwareAvailable, MFVideoEncoder_Create, MFVideoEncoder_IsHardware,
    MFVideoEncoder_ForceKeyFrame,       MFVideoEncoder_Encode, MFVideoEncoder_Destroy,
};

// The factory of codec 1. The bit rate is config->Bitrate when that is above 0, else 4,000,000.
[[nodiscard]] Result<std::unique_ptr<Encoder>> newH264Encoder(Point size, int fps,
                                                              EncoderConfig* config);
// The same on the given hardware module, which must outlive the encoder.
[[nodiscard]] Result<std::unique_ptr<Encoder>> newH264EncoderOn(const HardwareEncoderApi& hw,
                                                                Point size, int fps,
                                                                EncoderConfig* config);

class H264Encoder final : public Encoder {
 public:
  static constexpr int32_t kOutBufSize = 2097152;

  // Takes ownership of handle, a hardware encoder made by api.
  H264Encoder(const HardwareEncoderApi& api, MFVideoEncoder* handle, Point frame_size);
  ~H264Encoder() override;

  Status Close() override;
  [[nodiscard]] Result<Payload> Encode(const RgbaImage& frame) override;
  [[nodiscard]] Result<Payload> EncodeRaw(const shmem::RawFrame& frame) override;
  void ForceKeyFrame() override;
  void ReturnBuffer(Payload payload) override;
  Result<Point> VideoSize() const override;

 private:
  // Converts to NV12 and encodes one frame; the result is the module's: bytes written to
  // outBuf_, 0 for no output, negative on failure. The first frame is made a key frame
  // (announced in the log when announce_first). Requires mu_.
  Result<int32_t> EncodeLocked(std::span<const uint8_t> pixels, int64_t stride,
                               int32_t* is_keyframe, bool announce_first);
  Payload LendOutput(int32_t n) const;

  const HardwareEncoderApi& hw_;
  const Point size_;
  std::mutex mu_;
  MFVideoEncoder* hwEncoder_;  // null once closed
  std::vector<uint8_t> outBuf_;
  std::vector<uint8_t> nv12Buf_;
  bool isFirstFrame_ = true;
  int64_t frameCount_ = 0;  // frames passed to Encode
};

}  // namespace qv::encoders

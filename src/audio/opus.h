// A thin wrapper over the libopus encoder: creation, encoding of 16-bit interleaved PCM, and the
// four settings the agent uses. Errors carry libopus's own text for its error code.
//
// Distinct objects: safe. Shared objects: unsafe (libopus state is not thread-safe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"

struct OpusEncoder;  // libopus's encoder state; its header stays out of ours

namespace qv::audio::opus {

inline constexpr int kApplicationAudio = 2049;  // OPUS_APPLICATION_AUDIO

// The error for a libopus error code; its message is opus_strerror(code).
Error ErrorFromCode(int code);

class Encoder;

// A libopus encoder for sample_rate and channels; fails with libopus's error for its code.
[[nodiscard]] Result<std::unique_ptr<Encoder>> NewEncoder(int sample_rate, int channels,
                                                          int application);

class Encoder {
 public:
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  // Encodes one frame of interleaved samples (pcm.size() / channels per channel) into out,
  // whose size bounds the packet; returns the packet's length. An empty pcm gives 0.
  [[nodiscard]] Result<size_t> Encode(std::span<const int16_t> pcm, std::span<uint8_t> out);

  [[nodiscard]] Status SetBitrate(int bits_per_second);
  [[nodiscard]] Status SetVBR(bool on);
  [[nodiscard]] Status SetDTX(bool on);
  [[nodiscard]] Status SetInBandFEC(bool on);

  int channels() const { return channels_; }

 private:
  friend Result<std::unique_ptr<Encoder>> NewEncoder(int, int, int);
  Encoder(OpusEncoder* state, int channels);
  Status Ctl(int request, int32_t value);

  OpusEncoder* p_;  // owned
  int channels_;
};

}  // namespace qv::audio::opus

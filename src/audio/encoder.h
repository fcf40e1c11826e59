// The agent's Opus encoder: 48 kHz stereo frames of 20 ms at 256 kbit/s with VBR, DTX and
// in-band FEC, for the audio track. Packets are lent from the packet pool; whoever takes one
// gives it back with ReturnPacketBuffer once it is sent.
//
// Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio/opus.h"
#include "audio/pool.h"
#include "common/error.h"

namespace qv::audio {

class AudioEncoder;

// Fails with "failed to create Opus encoder: ..."; a setting libopus refuses is only logged.
[[nodiscard]] Result<std::unique_ptr<AudioEncoder>> NewAudioEncoder();

class AudioEncoder {
 public:
  static constexpr int kSampleRate = 48'000;
  static constexpr int kChannels = 2;
  static constexpr int kFrameSize = 960;  // samples per channel: 20 ms
  static_assert(kFrameSize * kChannels == static_cast<int>(kFrameSamples));

  // Encodes exactly frameSize × channels (1,920) interleaved samples into one packet.
  [[nodiscard]] Result<Bytes> Encode(std::span<const int16_t> pcm);
  [[nodiscard]] Result<Bytes> EncodeSilence();

  // Releases the libopus state; later encodes fail.
  void Close();

  int GetSampleRate() const { return kSampleRate; }
  int GetChannels() const { return kChannels; }
  int GetFrameSize() const { return kFrameSize; }

 private:
  friend Result<std::unique_ptr<AudioEncoder>> NewAudioEncoder();
  explicit AudioEncoder(std::unique_ptr<opus::Encoder> encoder);

  std::unique_ptr<opus::Encoder> encoder_;  // null once closed
  int frameCount_ = 0;
};

}  // namespace qv::audio

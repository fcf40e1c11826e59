/*
 * Turns 20 ms frames of interleaved PCM into Opus packets held in buffers from the packet pool.
 * The factory applies the codec settings before it hands out the object, so an AudioEncoder starts
 * with a live encoder_, which Encode and EncodeSilence use until Close drops it. Silence takes the
 * same path as sound, so both advance one codec state and one frame count.
 */
#include "audio/encoder.h"

#include <utility>

#include "common/log.h"

namespace qv::audio {
namespace {

constexpr int kSampleRate = AudioEncoder::kSampleRate;
constexpr int kChannels = AudioEncoder::kChannels;
constexpr int kBitrate = 256'000;
constexpr int kLogEvery = 500;

// libopus falls back to its default for a setting it refuses; the stream still works.
void WarnOnError(const Status& status, const char* format_with_s) {
  if (!status) log::Printf(format_with_s, status.error().message().c_str());
}

}  // namespace

Result<std::unique_ptr<AudioEncoder>> NewAudioEncoder() {
  auto encoder = opus::NewEncoder(kSampleRate, kChannels, opus::kApplicationAudio);
  if (!encoder) return Wrap("failed to create Opus encoder: %s", std::move(encoder).error());
  WarnOnError((*encoder)->SetBitrate(kBitrate), "[AUDIO] Warning: Failed to set bitrate: %s");
  WarnOnError((*encoder)->SetVBR(true), "[AUDIO] Warning: Failed to set VBR: %s");
  WarnOnError((*encoder)->SetDTX(true), "[AUDIO] Warning: Failed to set DTX: %s");
  WarnOnError((*encoder)->SetInBandFEC(true), "[AUDIO] Warning: Failed to enable FEC: %s");
  log::Printf("[AUDIO] Opus encoder created: %d Hz, %d channels, 256kbps VBR+DTX", kSampleRate,
              kChannels);
  return std::unique_ptr<AudioEncoder>(new AudioEncoder(std::move(*encoder)));
}

AudioEncoder::AudioEncoder(std::unique_ptr<opus::Encoder> encoder) : encoder_(std::move(encoder)) {}

Result<Bytes> AudioEncoder::Encode(std::span<const int16_t> pcm) {
  constexpr size_t expected = kFrameSamples;
  // Both checks come before the buffer is borrowed, so these early returns have nothing to give
  // back.
  if (pcm.size() != expected) {
    return Fail(Sprintf("invalid PCM frame size: got %zu, expected %zu", pcm.size(), expected));
  }
  if (!encoder_) return Fail("Opus encode error: encoder closed");

  Bytes packet = GetPacketBuffer();
  // The buffer's full 1,500 bytes are the bound given to libopus; the resize below then cuts it to
  // the packet's real length.
  auto length = encoder_->Encode(pcm, packet);
  if (!length) {
    ReturnPacketBuffer(std::move(packet));
    return Wrap("Opus encode error: %s", std::move(length).error());
  }
  packet.resize(*length);
  ++frameCount_;
  // Logs frame 1, then 500, 1,000 and so on: at 20 ms a frame, one line every 10 seconds.
  if (frameCount_ == 1 || frameCount_ % kLogEvery == 0) {
    log::Printf("[AUDIO] Encoded frame #%d: %zu bytes (HQ)", frameCount_, *length);
  }
  return packet;
}

Result<Bytes> AudioEncoder::EncodeSilence() {
  static constexpr int16_t kSilence[kFrameSamples] = {};
  return Encode(kSilence);
}

void AudioEncoder::Close() {
  encoder_.reset();
  log::Printf("[AUDIO] Encoder closed after %d frames", frameCount_);
}

}  // namespace qv::audio

/*
 * Puts a libopus encoder state under an owning object and turns libopus's integer codes into
 * Result and Status values. NewEncoder builds an Encoder only around a state that was created
 * without error, and from then on the destructor frees it. The setters all go through Ctl.
 */
#include "audio/opus.h"

#include <opus.h>

namespace qv::audio::opus {

Error ErrorFromCode(int code) { return Error(opus_strerror(code)); }

Result<std::unique_ptr<Encoder>> NewEncoder(int sample_rate, int channels, int application) {
  int code = OPUS_OK;
  OpusEncoder* state = opus_encoder_create(sample_rate, channels, application, &code);
  if (code != OPUS_OK || state == nullptr) {
    if (state != nullptr) opus_encoder_destroy(state);
    // A null state with an OK code is reported as an allocation failure, so the error never
    // carries the text for success.
    return std::unexpected(ErrorFromCode(code != OPUS_OK ? code : OPUS_ALLOC_FAIL));
  }
  return std::unique_ptr<Encoder>(new Encoder(state, channels));
}

Encoder::Encoder(OpusEncoder* state, int channels) : p_(state), channels_(channels) {}

Encoder::~Encoder() { opus_encoder_destroy(p_); }

Result<size_t> Encoder::Encode(std::span<const int16_t> pcm, std::span<uint8_t> out) {
  if (pcm.empty()) return 0;
  // libopus counts samples per channel: 1,920 values in 2 channels make a frame size of 960.
  const auto frame_size = static_cast<int>(pcm.size()) / channels_;
  const opus_int32 length =
      opus_encode(p_, pcm.data(), frame_size, out.data(), static_cast<opus_int32>(out.size()));
  if (length < 0) return std::unexpected(ErrorFromCode(length));
  return static_cast<size_t>(length);
}

Status Encoder::SetBitrate(int bits_per_second) {
  return Ctl(OPUS_SET_BITRATE_REQUEST, bits_per_second);
}
Status Encoder::SetVBR(bool on) { return Ctl(OPUS_SET_VBR_REQUEST, on ? 1 : 0); }
Status Encoder::SetDTX(bool on) { return Ctl(OPUS_SET_DTX_REQUEST, on ? 1 : 0); }
Status Encoder::SetInBandFEC(bool on) { return Ctl(OPUS_SET_INBAND_FEC_REQUEST, on ? 1 : 0); }

Status Encoder::Ctl(int request, int32_t value) {
  // opus_encoder_ctl is variadic and converts nothing, so the value must already have the type
  // libopus reads.
  const int code = opus_encoder_ctl(p_, request, static_cast<opus_int32>(value));
  if (code != OPUS_OK) return std::unexpected(ErrorFromCode(code));
  return {};
}

}  // namespace qv::audio::opus

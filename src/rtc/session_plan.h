// What a session will be, decided from the browser's offer and the profile alone: whether video
// goes as an RTP track or over the data channel the browser opens, the codec the track is
// answered with and the codec the encoder makes, the direction the tracks are sent in, and
// whether the offer can carry the sound. It builds no peer connection and starts nothing, so
// the whole decision can be tested (and fuzzed) from SDP text.
//
// Stateless; safe from any thread. It logs what it chooses, as the connection always did.
#pragma once

#include <cstdint>
#include <optional>

#include "common/error.h"
#include "encoders/profile.h"
#include "encoders/service.h"
#include "rtc/webrtc/codec.h"
#include "rtc/webrtc/rtp_sender.h"
#include "rtc/webrtc/sdp.h"

namespace qv::rtc {

// The payload types the agent registers; the peer connection answers with the offer's own.
inline constexpr uint8_t kVideoPayloadType = 96;
inline constexpr uint8_t kOpusPayloadType = 111;

struct SessionPlan {
  bool dataChannel = false;  // video goes over the data channel the browser opens
  // What the video section is answered with: the negotiated codec, or for the data channel a
  // placeholder the offer carries.
  webrtc::CodecParameters videoTrack;
  encoders::Codec videoCodec{};  // what the encoder is asked for first
  // Send-receive for a send-receive offer, send-only for a receive-only one; none when no video
  // section lets the agent send.
  std::optional<webrtc::TransceiverDirection> sendDirection;
  bool audio = false;  // the offer has a section that takes Opus at 48000 Hz, 2 channels
};

// config may be null (the codec is then negotiated from the offer). Fails as findBestCodec does
// when the video-track set-up finds no codec; a missing send direction or sound is no failure
// here, the connection reports those as it adds the tracks.
[[nodiscard]] Result<SessionPlan> PlanSession(const webrtc::SessionDescription& offer,
                                              const encoders::EncoderConfig* config,
                                              const encoders::Service& service);

}  // namespace qv::rtc

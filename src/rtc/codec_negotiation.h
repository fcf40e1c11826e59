// Codec negotiation for the RTP video track: picks, from the browser's offer, the video codec
// this agent can encode. The first acceptable payload type of each codec wins (H.264 only with
// packetization-mode=1), and VP8 is preferred over H.264 when both are offered and supported.
// Stateless; safe from any thread.
#pragma once

#include "common/error.h"
#include "encoders/service.h"
#include "rtc/webrtc/codec.h"
#include "rtc/webrtc/sdp.h"

namespace qv::rtc {

struct NegotiatedCodec {
  webrtc::CodecCapability capability;  // MIME type and clock rate only
  encoders::Codec codec{};
};

// Fails with "Can't find codec for %d" when a numeric format of a video section has no rtpmap
// anywhere in the offer, and with "Couldn't find a matching codec" when no codec qualifies.
[[nodiscard]] Result<NegotiatedCodec> findBestCodec(const webrtc::SessionDescription& offer,
                                                    const encoders::Service& encoderService);

}  // namespace qv::rtc

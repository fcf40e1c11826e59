// Finds, in the browser's offer, the section and the payload type a track is answered with.
// Pure functions over the parsed offer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "rtc/webrtc/codec.h"
#include "rtc/webrtc/sdp.h"

namespace qv::rtc::webrtc::internal {

// One payload type of a media section, from its rtpmap and fmtp attributes.
struct OfferedCodec {
  uint8_t payload_type = 0;
  std::string encoding_name;  // as written: "H264", "opus"
  uint32_t clock_rate = 0;
  uint16_t channels = 1;  // rtpmap's optional third field
  std::string fmtp;       // "" without an fmtp attribute
};

// The payload types of a section that carry an rtpmap, in the order of its format tokens.
std::vector<OfferedCodec> OfferedCodecs(const MediaDescription& media);

// The index of the nth (from 0) section of the kind that is not rejected (port 0).
std::optional<size_t> FindSection(const SessionDescription& offer, MediaKind kind, size_t nth);

// The offered payload type for a registered codec: same encoding name (case-insensitive), clock
// rate and, for audio, channel count; for H.264 only packetization mode 1, the mode the
// packetiser speaks. The registered payload type wins when the offer uses it for the codec,
// otherwise the first match in the offer's order.
[[nodiscard]] Result<OfferedCodec> ChooseOfferedCodec(const MediaDescription& media,
                                                      const CodecParameters& registered);

}  // namespace qv::rtc::webrtc::internal

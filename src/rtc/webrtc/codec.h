// Codec capabilities and the media engine: the codecs a peer connection may send, registered per
// kind with the payload type they are known by. The answer always carries the payload type that
// the offer gave the codec (the browser's numbering wins; webrtcbin rejects a section otherwise);
// a registered payload type only decides between several offered payload types of one codec.
// Plain values: distinct objects are safe to use from any thread, a shared one only for reading.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"
#include "rtc/webrtc/sdp.h"

namespace qv::rtc::webrtc {

enum class MediaKind { kVideo, kAudio };

const char* Name(MediaKind kind);  // "video", "audio"

struct CodecCapability {
  std::string mime_type;      // "video/H264", "video/VP8", "audio/opus"
  uint32_t clock_rate = 0;    // Hz
  uint16_t channels = 0;      // 0: not given
  std::string sdp_fmtp_line;  // "minptime=10;useinbandfec=1"; empty: none
};

struct CodecParameters {
  CodecCapability capability;
  uint8_t payload_type = 0;
};

class MediaEngine {
 public:
  // Fails for a MIME type the adapter cannot packetise (H.264, VP8 and Opus are supported), for
  // a MIME type of the other kind, for a zero clock rate, and for a payload type that is already
  // registered for this kind.
  [[nodiscard]] Status RegisterCodec(const CodecParameters& codec, MediaKind kind);

  // The registered codec with this capability's MIME type (case-insensitive) and clock rate, and
  // its channel count when the capability gives one; nullptr when none is registered.
  const CodecParameters* Find(const CodecCapability& capability, MediaKind kind) const;

  const std::vector<CodecParameters>& codecs(MediaKind kind) const;

 private:
  std::vector<CodecParameters> video_;
  std::vector<CodecParameters> audio_;
};

// The kind a MIME type names ("video/..." or "audio/..."); an error for anything else.
[[nodiscard]] Result<MediaKind> KindOfMimeType(const std::string& mime_type);

// Whether the offer's first section of the kind that is not rejected has a payload type for the
// codec (for H.264 in packetization mode 1): what a track of that codec needs to be answered.
bool OfferCarries(const SessionDescription& offer, MediaKind kind, const CodecCapability& codec);

// "H264" for "video/H264": the encoding name as SDP's rtpmap carries it.
std::string EncodingName(const std::string& mime_type);

}  // namespace qv::rtc::webrtc

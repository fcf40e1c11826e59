/*
 * Decides which codecs can be registered and matches capabilities against the registered lists or
 * an offer. Registration appends only after every check has passed, so a failed call leaves the
 * engine unchanged. Find returns a pointer into the engine's own vector, which a later
 * registration of the same kind may invalidate.
 */
#include "rtc/webrtc/codec.h"

#include <strings.h>

#include "rtc/webrtc/internal/codec_match.h"

namespace qv::rtc::webrtc {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool IsSupported(const std::string& mime_type) {
  for (const char* supported : {"video/H264", "video/VP8", "audio/opus"}) {
    if (SameText(mime_type, supported)) return true;
  }
  return false;
}

}  // namespace

const char* Name(MediaKind kind) { return kind == MediaKind::kVideo ? "video" : "audio"; }

// The six compared characters include the slash, so "VIDEO/x" is video but "videos/x" is an error.
Result<MediaKind> KindOfMimeType(const std::string& mime_type) {
  if (strncasecmp(mime_type.c_str(), "video/", 6) == 0) return MediaKind::kVideo;
  if (strncasecmp(mime_type.c_str(), "audio/", 6) == 0) return MediaKind::kAudio;
  return Fail(Sprintf("MIME type %s is neither video nor audio", mime_type.c_str()));
}

bool OfferCarries(const SessionDescription& offer, MediaKind kind, const CodecCapability& codec) {
  std::optional<size_t> section = internal::FindSection(offer, kind, 0);
  // Without a section the && stops before offer.media is indexed. Only the existence of a match
  // counts, not which payload type was chosen.
  return section && internal::ChooseOfferedCodec(offer.media[*section], {codec, 0}).has_value();
}

// For "audio/opus" the slash is at 5 and the name starts at 6, giving "opus"; text without a slash
// comes back whole.
std::string EncodingName(const std::string& mime_type) {
  size_t slash = mime_type.find('/');
  return slash == std::string::npos ? mime_type : mime_type.substr(slash + 1);
}

Status MediaEngine::RegisterCodec(const CodecParameters& codec, MediaKind kind) {
  const CodecCapability& capability = codec.capability;
  if (!IsSupported(capability.mime_type)) {
    return Fail(Sprintf("codec %s is not supported", capability.mime_type.c_str()));
  }
  Result<MediaKind> mime_kind = KindOfMimeType(capability.mime_type);
  if (!mime_kind || *mime_kind != kind) {
    return Fail(
        Sprintf("codec %s cannot be registered as %s", capability.mime_type.c_str(), Name(kind)));
  }
  if (capability.clock_rate == 0) {
    return Fail(Sprintf("codec %s has no clock rate", capability.mime_type.c_str()));
  }
  std::vector<CodecParameters>& list = kind == MediaKind::kVideo ? video_ : audio_;
  // Payload types must be unique within one kind only: 96 may be registered once for video and
  // once for audio.
  for (const CodecParameters& known : list) {
    if (known.payload_type == codec.payload_type) {
      return Fail(Sprintf("payload type %d is already registered for %s", codec.payload_type,
                          known.capability.mime_type.c_str()));
    }
  }
  list.push_back(codec);
  return {};
}

const CodecParameters* MediaEngine::Find(const CodecCapability& capability, MediaKind kind) const {
  for (const CodecParameters& known : codecs(kind)) {
    const CodecCapability& k = known.capability;
    // The first match in registration order wins, and the fmtp line is not compared. For Opus
    // registered with 2 channels, a request for 0 or 2 matches and a request for 1 does not.
    if (SameText(k.mime_type, capability.mime_type) && k.clock_rate == capability.clock_rate &&
        (capability.channels == 0 || k.channels == capability.channels)) {
      return &known;
    }
  }
  return nullptr;
}

const std::vector<CodecParameters>& MediaEngine::codecs(MediaKind kind) const {
  return kind == MediaKind::kVideo ? video_ : audio_;
}

}  // namespace qv::rtc::webrtc

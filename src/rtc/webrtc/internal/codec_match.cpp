/*
 * Turns the rtpmap and fmtp attributes of a parsed media section into codec records and picks one
 * for a registered codec. ChooseOfferedCodec takes its candidates from OfferedCodecs, which pairs
 * a format token with its first usable rtpmap, and filters them through Matches. Attributes that
 * do not parse are skipped, not reported, so the error comes only when no candidate matches.
 * FindSection works separately, on the whole offer.
 */
#include "rtc/webrtc/internal/codec_match.h"

#include <strings.h>

#include <charconv>

namespace qv::rtc::webrtc::internal {
namespace {

template <class Int>
std::optional<Int> ParseNumber(std::string_view text) {
  Int value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "96x", " 96", an empty text and a value too large for Int
  // all give nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "102 H264/90000" -> the payload type and the rest.
std::optional<std::pair<int, std::string_view>> SplitPayloadType(std::string_view value) {
  size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::optional<int> payload_type = ParseNumber<int>(value.substr(0, space));
  if (!payload_type) return std::nullopt;
  return std::make_pair(*payload_type, value.substr(space + 1));
}

std::optional<OfferedCodec> ParseRtpmap(std::string_view value) {
  auto split = SplitPayloadType(value);
  // RTP payload types have seven bits; the check also makes the cast to uint8_t below lossless.
  if (!split || split->first < 0 || split->first > 127) return std::nullopt;
  std::string_view rest = split->second;
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  OfferedCodec codec;
  codec.payload_type = static_cast<uint8_t>(split->first);
  codec.encoding_name = std::string(rest.substr(0, slash));
  std::string_view numbers = rest.substr(slash + 1);
  size_t second = numbers.find('/');
  // Without a second slash the count is npos and substr takes all the rest. "opus/48000/2" gives
  // clock 48000 and 2 channels, while "H264/90000" keeps the default of 1 channel.
  std::optional<uint32_t> clock = ParseNumber<uint32_t>(numbers.substr(0, second));
  if (!clock) return std::nullopt;
  codec.clock_rate = *clock;
  if (second != std::string_view::npos) {
    std::optional<uint16_t> channels = ParseNumber<uint16_t>(numbers.substr(second + 1));
    if (!channels) return std::nullopt;
    codec.channels = *channels;
  }
  return codec;
}

std::string FmtpOf(const MediaDescription& media, int payload_type) {
  for (const SdpAttribute& attribute : media.attributes) {
    if (attribute.key != "fmtp") continue;
    auto split = SplitPayloadType(attribute.value);
    if (split && split->first == payload_type) return std::string(split->second);
  }
  return "";
}

bool Matches(const OfferedCodec& offered, const CodecCapability& capability) {
  std::string name = EncodingName(capability.mime_type);
  if (strcasecmp(offered.encoding_name.c_str(), name.c_str()) != 0) return false;
  if (offered.clock_rate != capability.clock_rate) return false;
  // A capability with 0 channels accepts any channel count.
  if (capability.channels != 0 && offered.channels != capability.channels) return false;
  if (strcasecmp(name.c_str(), "H264") == 0) {
    // The mode must be written out: an H264 payload type with no fmtp, or an fmtp that leaves the
    // mode unstated, does not match.
    return offered.fmtp.find("packetization-mode=1") != std::string::npos;
  }
  return true;
}

}  // namespace

std::vector<OfferedCodec> OfferedCodecs(const MediaDescription& media) {
  std::vector<OfferedCodec> codecs;
  for (const std::string& format : media.formats) {
    std::optional<int> payload_type = ParseNumber<int>(format);
    if (!payload_type) continue;
    for (const SdpAttribute& attribute : media.attributes) {
      if (attribute.key != "rtpmap") continue;
      std::optional<OfferedCodec> codec = ParseRtpmap(attribute.value);
      if (!codec || codec->payload_type != *payload_type) continue;
      codec->fmtp = FmtpOf(media, *payload_type);
      codecs.push_back(std::move(*codec));
      break;
    }
  }
  return codecs;
}

std::optional<size_t> FindSection(const SessionDescription& offer, MediaKind kind, size_t nth) {
  for (size_t i = 0; i < offer.media.size(); ++i) {
    const MediaDescription& media = offer.media[i];
    if (media.media != Name(kind) || media.port == 0) continue;
    // Rejected sections do not use up nth but still count in the index: with audio, a video on
    // port 0 and a second video, nth 0 for video returns 2.
    if (nth-- == 0) return i;
  }
  return std::nullopt;
}

Result<OfferedCodec> ChooseOfferedCodec(const MediaDescription& media,
                                        const CodecParameters& registered) {
  std::optional<OfferedCodec> first;
  for (OfferedCodec& codec : OfferedCodecs(media)) {
    if (!Matches(codec, registered.capability)) continue;
    // An exact payload type ends the search at once. If 98 and 102 both match, a registered 102
    // returns 102, while a registered 111 falls back to 98, the first match.
    if (codec.payload_type == registered.payload_type) return codec;
    if (!first) first = std::move(codec);
  }
  if (first) return *first;
  return Fail(Sprintf("the offer's %s section has no payload type for %s", media.media.c_str(),
                      registered.capability.mime_type.c_str()));
}

}  // namespace qv::rtc::webrtc::internal

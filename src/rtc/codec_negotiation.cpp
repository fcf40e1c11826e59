#include "rtc/codec_negotiation.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/log.h"

namespace qv::rtc {
namespace {

// One payload type as the whole offer describes it.
struct OfferedCodec {
  std::string name;
  uint32_t clockRate = 0;
  // Empty when the offer has no fmtp for the payload type.
  std::string fmtp;
};

template <class Int>
std::optional<Int> ParseDecimal(std::string_view text) {
  Int value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "96x", an empty text and a value too large for Int all give
  // nullopt.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "<payload type> <rest>" when the attribute value is about payloadType.
std::optional<std::string_view> ValueFor(std::string_view value, uint8_t payloadType) {
  // For payload type 96, "96 H264/90000" yields "H264/90000", while "97 VP8/90000" or a value
  // without a space yields nothing.
  size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::optional<int> type = ParseDecimal<int>(value.substr(0, space));
  if (!type || *type != payloadType) return std::nullopt;
  return value.substr(space + 1);
}

// The first attribute with key about payloadType in any section of the offer.
std::optional<std::string_view> FindAttribute(const webrtc::SessionDescription& offer,
                                              std::string_view key, uint8_t payloadType) {
  // The result is a view into the offer's own strings, so it must not outlive the offer.
  for (const webrtc::MediaDescription& media : offer.media) {
    for (const webrtc::SdpAttribute& attribute : media.attributes) {
      if (attribute.key != key) continue;
      if (auto value = ValueFor(attribute.value, payloadType)) return value;
    }
  }
  return std::nullopt;
}

// The codec of a payload type from its rtpmap ("H264/90000") and fmtp anywhere in the offer.
std::optional<OfferedCodec> CodecOf(const webrtc::SessionDescription& offer, uint8_t type) {
  std::optional<std::string_view> rtpmap = FindAttribute(offer, "rtpmap", type);
  if (!rtpmap) return std::nullopt;
  size_t slash = rtpmap->find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // Drops a trailing channel count: "opus/48000/2" leaves "48000/2" here and 48000 after the next
  // cut. Without a second slash the whole remainder is parsed.
  std::string_view clock = rtpmap->substr(slash + 1);
  std::optional<uint32_t> rate = ParseDecimal<uint32_t>(clock.substr(0, clock.find('/')));
  if (!rate) return std::nullopt;
  OfferedCodec codec{std::string(rtpmap->substr(0, slash)), *rate, ""};
  if (auto fmtp = FindAttribute(offer, "fmtp", type)) codec.fmtp = std::string(*fmtp);
  return codec;
}

// Lets codec names match in any letter case. The unsigned char parameter matters because
// std::toupper is undefined for negative values other than EOF.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The first acceptable H.264 and VP8 payload types of the offer's video sections.
struct Candidates {
  std::optional<webrtc::CodecCapability> h264;
  std::optional<webrtc::CodecCapability> vp8;
};

// Fills each slot at most once, so the earliest acceptable payload type wins. An H.264 entry
// without packetization-mode=1 leaves its slot empty, and a later entry with it can still be
// taken. The kept capability carries the offered clock rate but not the fmtp.
void Consider(const OfferedCodec& offered, uint8_t type, Candidates& found) {
  const std::string name = Upper(offered.name);
  log::Printf("Found offered codec: %s (Payload: %d, Clock: %u, Fmtp: %s)", name.c_str(), type,
              offered.clockRate, offered.fmtp.c_str());
  if (name.find("H264") != std::string::npos && !found.h264) {
    if (offered.fmtp.find("packetization-mode=1") != std::string::npos) {
      found.h264 = webrtc::CodecCapability{"video/H264", offered.clockRate, 0, ""};
      log::Printf("H264 codec matched SDP criteria (packetization-mode=1).");
    } else {
      log::Printf("H264 offered, but missing packetization-mode=1. Skipping.");
    }
  } else if (name.find("VP8") != std::string::npos && !found.vp8) {
    found.vp8 = webrtc::CodecCapability{"video/VP8", offered.clockRate, 0, ""};
    log::Printf("VP8 codec matched SDP criteria.");
  }
}

Result<Candidates> CollectCandidates(const webrtc::SessionDescription& offer) {
  Candidates found;
  for (const webrtc::MediaDescription& media : offer.media) {
    if (media.media != "video") continue;
    for (const std::string& format : media.formats) {
      if (format == "webrtc-datachannel") continue;
      std::optional<int64_t> number = ParseDecimal<int64_t>(format);
      // A format that is not a number is passed over, unlike a numeric one without a usable
      // rtpmap, which ends the search below with an error even if a candidate was already found.
      if (!number) continue;
      const auto type = static_cast<uint8_t>(*number & 0xFF);
      std::optional<OfferedCodec> offered = CodecOf(offer, type);
      if (!offered) return Fail(Sprintf("Can't find codec for %d", type));
      Consider(*offered, type, found);
    }
  }
  return found;
}

}  // namespace

Result<NegotiatedCodec> findBestCodec(const webrtc::SessionDescription& offer,
                                      const encoders::Service& encoderService) {
  log::Printf("Starting findBestCodec...");
  const bool vp8Supported = encoderService.Supports(encoders::kCodecVP8);
  const bool h264Supported = encoderService.Supports(encoders::kCodecH264);
  log::Printf("Local encoder VP8 support: %s", BoolText(vp8Supported));
  log::Printf("Local encoder H264 support: %s", BoolText(h264Supported));
  QV_ASSIGN_OR_RETURN(const Candidates found, CollectCandidates(offer));
  if (found.vp8 && vp8Supported) {
    log::Printf("Selected codec: VP8 (Client offered & local supported)");
    return NegotiatedCodec{*found.vp8, encoders::kCodecVP8};
  }
  if (found.h264 && h264Supported) {
    log::Printf("Selected codec: H264 (Client offered & local supported)");
    return NegotiatedCodec{*found.h264, encoders::kCodecH264};
  }
  log::Printf("Final Check: VP8 Found=%s, Supported=%s | H264 Found=%s, Supported=%s",
              BoolText(found.vp8.has_value()), BoolText(vp8Supported),
              BoolText(found.h264.has_value()), BoolText(h264Supported));
  return Fail("Couldn't find a matching codec");
}

}  // namespace qv::rtc

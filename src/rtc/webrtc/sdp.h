// Session descriptions as the WebRTC adapter hands them around: the SDP text with its type, and
// the parsed view that offer processing reads (media sections with their name, format tokens and
// attributes). Plain values: distinct objects are safe to use from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::rtc::webrtc {

enum class SdpType { kOffer, kAnswer };

// One "a=" line: "a=rtpmap:96 VP8/90000" has key "rtpmap" and value "96 VP8/90000";
// "a=recvonly" has key "recvonly" and an empty value.
struct SdpAttribute {
  std::string key;
  std::string value;
};

// One "m=" section.
struct MediaDescription {
  std::string media;  // "video", "audio", "application"
  int port = 0;
  std::string protocol;              // "UDP/TLS/RTP/SAVPF"
  std::vector<std::string> formats;  // payload types as text, or "webrtc-datachannel"
  std::vector<SdpAttribute> attributes;

  bool HasAttribute(std::string_view key) const;
  // The value of the first attribute with this key.
  std::optional<std::string> AttributeValue(std::string_view key) const;
};

struct SessionDescription {
  SdpType type = SdpType::kOffer;
  std::string sdp;                       // the text itself
  std::vector<SdpAttribute> attributes;  // session-level attributes
  std::vector<MediaDescription> media;
};

// Parses SDP text. Fails on text that is not an SDP session description (no "v=" line first,
// lines not of the form "<letter>=<value>", an "m=" line without media, port and protocol).
[[nodiscard]] Result<SessionDescription> ParseSessionDescription(SdpType type,
                                                                 std::string_view text);

}  // namespace qv::rtc::webrtc

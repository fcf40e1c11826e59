/*
 * Turns SDP text into plain structs in two passes: a check of the shape of each line, then
 * GStreamer's parser. ParseSessionDescription runs both and copies the strings it needs, so the
 * result does not depend on the GStreamer message, which is freed on return. The same attribute
 * helper serves the session level and the media sections.
 */
#include "rtc/webrtc/sdp.h"

#include <gst/sdp/sdp.h>

#include <cctype>
#include <cstdlib>

#include "rtc/webrtc/internal/gst_util.h"

namespace qv::rtc::webrtc {
namespace {

// Accepts both CRLF and bare LF and drops blank lines: "v=0\r\n\r\ns=-" gives "v=0" and "s=-". The
// views point into text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    // With no final newline, end is npos and substr has already taken the whole rest. Going on
    // would wrap end + 1 to 0, remove nothing and loop for ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Counts runs of non-space characters, so repeated spaces separate only once. "audio 9" has 2
// fields and fails; "video 9 UDP/TLS/RTP/SAVPF 96" has 4 and passes.
bool IsMediaLineComplete(std::string_view value) {
  int fields = 0;
  bool in_field = false;
  for (char c : value) {
    if (c == ' ') {
      in_field = false;
    } else if (!in_field) {
      in_field = true;
      ++fields;
    }
  }
  return fields >= 3;
}

// GstSDPMessage accepts nearly any text, so the shape of every line is checked first.
Status CheckSyntax(std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  if (lines.empty() || !lines.front().starts_with("v=")) {
    return Fail("invalid SDP: it does not begin with a \"v=\" line");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // The size test comes first so that line[0] and line[1] exist. An empty value, as in "a=",
    // passes.
    if (line.size() < 2 || !std::islower(static_cast<unsigned char>(line[0])) || line[1] != '=') {
      // The number counts non-blank lines only, because Lines dropped the others. The precision in
      // %.*s is needed as a view has no terminating zero.
      return Fail(Sprintf("invalid SDP line %zu: \"%.*s\"", i + 1, static_cast<int>(line.size()),
                          line.data()));
    }
    if (line[0] == 'm' && !IsMediaLineComplete(line.substr(2))) {
      return Fail(Sprintf("invalid SDP media line %zu: \"%.*s\"", i + 1,
                          static_cast<int>(line.size()), line.data()));
    }
  }
  return {};
}

// Takes the lookup as a callable because GStreamer has separate getters for session and media
// attributes. Null keys or values become empty strings, since a std::string must not be built from
// null.
std::vector<SdpAttribute> ToAttributes(guint count, auto&& attribute_at) {
  std::vector<SdpAttribute> attributes;
  attributes.reserve(count);
  for (guint i = 0; i < count; ++i) {
    const GstSDPAttribute* attribute = attribute_at(i);
    attributes.push_back(
        {attribute->key ? attribute->key : "", attribute->value ? attribute->value : ""});
  }
  return attributes;
}

MediaDescription ToMediaDescription(const GstSDPMedia* media) {
  MediaDescription out;
  out.media = gst_sdp_media_get_media(media) ? gst_sdp_media_get_media(media) : "";
  out.port = static_cast<int>(gst_sdp_media_get_port(media));
  out.protocol = gst_sdp_media_get_proto(media) ? gst_sdp_media_get_proto(media) : "";
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    out.formats.emplace_back(gst_sdp_media_get_format(media, i));
  }
  out.attributes = ToAttributes(gst_sdp_media_attributes_len(media),
                                [&](guint i) { return gst_sdp_media_get_attribute(media, i); });
  return out;
}

}  // namespace

bool MediaDescription::HasAttribute(std::string_view key) const {
  for (const SdpAttribute& attribute : attributes) {
    if (attribute.key == key) return true;
  }
  return false;
}

// An empty string means the attribute is there without a value, nullopt that it is absent. For
// keys that repeat, such as "rtpmap", walk attributes instead.
std::optional<std::string> MediaDescription::AttributeValue(std::string_view key) const {
  for (const SdpAttribute& attribute : attributes) {
    if (attribute.key == key) return attribute.value;
  }
  return std::nullopt;
}

Result<SessionDescription> ParseSessionDescription(SdpType type, std::string_view text) {
  QV_RETURN_IF_ERROR(CheckSyntax(text));
  internal::SdpMessagePtr message = internal::ParseSdpMessage(text);
  if (!message) return Fail("invalid SDP: it could not be parsed");

  SessionDescription out;
  out.type = type;
  // Keeps the caller's text as it was given, not a version written back by the parser.
  out.sdp = std::string(text);
  const GstSDPMessage* msg = message.get();
  out.attributes = ToAttributes(gst_sdp_message_attributes_len(msg),
                                [&](guint i) { return gst_sdp_message_get_attribute(msg, i); });
  for (guint i = 0; i < gst_sdp_message_medias_len(msg); ++i) {
    out.media.push_back(ToMediaDescription(gst_sdp_message_get_media(msg, i)));
  }
  return out;
}

}  // namespace qv::rtc::webrtc

#include "rtc/webrtc/internal/turn_uri.h"

#include <cctype>

namespace qv::rtc::webrtc::internal {
namespace {

// "HOST[:PORT]" with the default port added when there is none; "[v6]" keeps its brackets.
std::string WithPort(std::string_view authority, std::string_view default_port) {
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  const bool has_port =
      colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  std::string text(authority);
  if (!has_port) {
    // Appended piece by piece: GCC 12 warns (-Wrestrict, a false alarm) on ":" + std::string.
    text += ':';
    text += default_port;
  }
  return text;
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

std::string TurnServerUri(std::string_view url, std::string_view username,
                          std::string_view credential) {
  const bool tls = url.starts_with("turns:");
  if (!tls && !url.starts_with("turn:")) return "";
  std::string_view rest = url.substr(tls ? 6 : 5);
  std::string_view query;
  if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark);
    rest = rest.substr(0, mark);
  }
  std::string uri = tls ? "turns://" : "turn://";
  uri += PercentEncode(username);
  uri += ':';
  uri += PercentEncode(credential);
  uri += '@';
  uri += WithPort(rest, tls ? "5349" : "3478");
  uri += query;
  return uri;
}

std::vector<std::string> TurnServerUris(const std::vector<IceServer>& servers) {
  std::vector<std::string> uris;
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) {
      if (std::string uri = TurnServerUri(url, server.username, server.credential); !uri.empty()) {
        uris.push_back(std::move(uri));
      }
    }
  }
  return uris;
}

}  // namespace qv::rtc::webrtc::internal

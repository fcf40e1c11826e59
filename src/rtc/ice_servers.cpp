#include "rtc/ice_servers.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace qv::rtc {
namespace {

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5) return false;
  if (!std::ranges::all_of(port, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return false;
  }
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

bool ValidHostName(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_';
  });
}

bool ValidIpv6(std::string_view address) {
  return !address.empty() && std::ranges::all_of(address, [](unsigned char c) {
    return std::isxdigit(c) != 0 || c == ':' || c == '.';
  });
}

// "HOST[:PORT]" with HOST a name, an IPv4 address or "[IPv6]".
Status ValidateHostPort(std::string_view authority) {
  if (authority.find('@') != std::string_view::npos) {
    return Fail("credentials belong in -turn-username and -turn-password, not in the URL");
  }
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos || !ValidIpv6(authority.substr(1, close - 1))) {
      return Fail("its IPv6 address is malformed");
    }
    std::string_view rest = authority.substr(close + 1);
    if (rest.empty()) return {};
    if (!rest.starts_with(':')) return Fail("it has text after the address");
    if (!ValidPort(rest.substr(1))) return Fail("its port is not 1 to 65535");
    return {};
  }
  if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!ValidPort(authority.substr(colon + 1))) return Fail("its port is not 1 to 65535");
  }
  if (!ValidHostName(host)) return Fail("its host is missing or malformed");
  return {};
}

}  // namespace

Status ValidateTurnUrl(std::string_view url) {
  const bool tls = url.starts_with("turns:");
  if (!tls && !url.starts_with("turn:")) return Fail("it is neither a turn: nor a turns: URL");
  std::string_view rest = url.substr(tls ? 6 : 5);
  std::string_view query;
  if (const size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }
  if (rest.starts_with("//")) return Fail("it is written turn:HOST:PORT, without //");
  QV_RETURN_IF_ERROR(ValidateHostPort(rest));
  if (query.empty()) return {};
  if (query == "transport=tcp" || (!tls && query == "transport=udp")) return {};
  return Fail(tls ? "a turns: URL takes only ?transport=tcp"
                  : "its query may only be ?transport=udp or ?transport=tcp");
}

std::string JoinedUrls(const TurnSettings& turn) {
  std::string text;
  for (const std::string& url : turn.urls) text += (text.empty() ? "" : ", ") + url;
  return text;
}

std::string HmacSha1Base64(std::string_view key, std::string_view message) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest, &size);
  std::string encoded(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), digest,
                                      static_cast<int>(size));
  encoded.resize(static_cast<size_t>(std::max(written, 0)));
  return encoded;
}

TurnCredential RestCredential(std::string_view secret, std::string_view name,
                              std::chrono::system_clock::time_point expiry) {
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count();
  std::string username = std::to_string(seconds) + ":" + std::string(name);
  std::string password = HmacSha1Base64(secret, username);
  return {std::move(username), std::move(password)};
}

std::vector<webrtc::IceServer> IceServersFor(const std::vector<std::string>& stunServers,
                                             const TurnSettings& turn,
                                             std::chrono::system_clock::time_point now) {
  std::vector<webrtc::IceServer> servers;
  // An empty -stun-server (no STUN at all) or another scheme would make a browser refuse the
  // whole configuration.
  std::vector<std::string> stun;
  std::ranges::copy_if(stunServers, std::back_inserter(stun), [](const std::string& url) {
    return url.size() > 5 && (url.starts_with("stun:") || url.starts_with("stuns:"));
  });
  if (!stun.empty()) servers.push_back({std::move(stun), "", ""});
  if (turn.urls.empty()) return servers;
  if (turn.secret.empty()) {
    servers.push_back({turn.urls, turn.username, turn.password});
    return servers;
  }
  TurnCredential credential =
      RestCredential(turn.secret, turn.username, now + kTurnCredentialLifetime);
  servers.push_back({turn.urls, std::move(credential.username), std::move(credential.password)});
  return servers;
}

}  // namespace qv::rtc

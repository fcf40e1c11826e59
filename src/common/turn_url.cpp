#include "common/turn_url.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qv {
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
  if (rest.find('@') != std::string_view::npos) {
    return Fail("credentials belong in -turn-username and -turn-password, not in the URL");
  }
  QV_RETURN_IF_ERROR(ValidateHostPort(rest));
  if (query.empty()) return {};
  if (query == "transport=tcp" || (!tls && query == "transport=udp")) return {};
  return Fail(tls ? "a turns: URL takes only ?transport=tcp"
                  : "its query may only be ?transport=udp or ?transport=tcp");
}

Status ValidateStunUrl(std::string_view url) {
  if (!url.starts_with("stun:")) return Fail("it is not a stun: URL");
  std::string_view rest = url.substr(5);
  if (rest.starts_with("//")) return Fail("it is written stun:HOST:PORT, without //");
  if (rest.find_first_of("@?") != std::string_view::npos) {
    return Fail("a STUN URL holds only HOST[:PORT]");
  }
  return ValidateHostPort(rest);
}

}  // namespace qv

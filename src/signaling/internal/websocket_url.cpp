#include "signaling/internal/websocket_url.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

#include "common/strings.h"

namespace qv::signaling::internal {
namespace {

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "host", "host:port", "[v6]" or "[v6]:port" into host and port (empty when absent).
Result<std::pair<std::string, std::string>> SplitAuthority(std::string_view authority) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return Fail("malformed ws or wss URL: bad IPv6 host");
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return Fail("malformed ws or wss URL: bad port");
    if (!rest.empty()) port = rest.substr(1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return Fail("malformed ws or wss URL: no host");
  if (!port.empty() && !IsDigits(port)) return Fail("malformed ws or wss URL: bad port");
  return std::pair{std::string(host), std::string(port)};
}

}  // namespace

Result<WebSocketURL> ParseWebSocketURL(std::string_view url) {
  WebSocketURL parsed;
  if (url.starts_with("wss://")) {
    parsed.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return Fail("malformed ws or wss URL");
  }
  url = url.substr(0, url.find('#'));
  size_t target_start = url.find_first_of("/?");
  std::string_view authority = url.substr(0, target_start);
  std::string_view target =
      target_start == std::string_view::npos ? std::string_view() : url.substr(target_start);
  QV_ASSIGN_OR_RETURN(auto host_port, SplitAuthority(authority));
  parsed.host = host_port.first;
  parsed.port = host_port.second.empty() ? (parsed.tls ? "443" : "80") : host_port.second;
  parsed.authority = std::string(authority);
  // Appended rather than "/" + text, which GCC 12 warns about (-Wrestrict) at -O3.
  if (!target.starts_with('/')) parsed.target.push_back('/');
  parsed.target.append(target);
  return parsed;
}

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6())
        .is_loopback();
  }
  return address.is_loopback();
}

}  // namespace qv::signaling::internal

#include "app/http_gate.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "app/http_routes.h"

namespace qv::app {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::ranges::any_of(list, [&](const std::string& x) { return EqualsIgnoringCase(x, value); });
}

// "name:port", "[v6]:port", "v4", "[v6]" or a bare v6 literal: the part without the port.
std::string_view HostPart(std::string_view host) {
  if (host.starts_with('[')) {
    size_t end = host.find(']');
    return end == std::string_view::npos ? host : host.substr(1, end - 1);
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return host.substr(0, colon);
  }
  return host;
}

struct IpAddress {
  int family = 0;
  unsigned char bytes[16] = {};
  bool operator==(const IpAddress& other) const {
    return family == other.family && std::equal(bytes, bytes + 16, other.bytes);
  }
};

std::optional<IpAddress> ParseIp(std::string_view text) {
  std::string copy(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, copy.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET6;
    return ip;
  }
  return std::nullopt;
}

bool IsLoopback(const IpAddress& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  static const unsigned char kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::equal(ip.bytes, ip.bytes + 16, kV6Loopback);
}

void Refuse(httplib::Response& response, int status, const char* text) {
  response.status = status;
  response.set_content(text, kPlainText);
}

bool OriginAllowed(const AccessPolicy& policy, const httplib::Request& request) {
  if (!request.has_header("Origin")) return true;  // not a cross-site browser request
  std::string origin = request.get_header_value("Origin");
  if (EqualsIgnoringCase(origin, "http://" + request.get_header_value("Host"))) return true;
  return Contains(policy.allowed_origins, origin);
}

bool NeedsToken(const std::string& path) { return path == "/" || path.starts_with("/api/"); }

// A body the server would read must state its length, and that length must be within the cap.
bool BodyAllowed(const AccessPolicy& policy, const httplib::Request& request,
                 httplib::Response& response) {
  if (request.has_header("Transfer-Encoding")) {
    Refuse(response, 411, "Request body must state its length");
    return false;
  }
  if (!request.has_header("Content-Length")) return true;
  std::string text = request.get_header_value("Content-Length");
  size_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size() || length > policy.max_body) {
    Refuse(response, 413, "Request body too large");
    return false;
  }
  return true;
}

}  // namespace

bool HostAllowed(const std::string& host, const std::string& local_address,
                 const std::vector<std::string>& host_names) {
  std::string_view name = HostPart(host);
  if (EqualsIgnoringCase(name, "localhost")) return true;
  if (auto ip = ParseIp(name)) {
    auto local = ParseIp(local_address);
    return IsLoopback(*ip) || (local && *ip == *local);
  }
  return Contains(host_names, name);
}

bool PassGate(const AccessPolicy& policy, const httplib::Request& request,
              httplib::Response& response) {
  // A request without Host comes from no browser and so from no rebound name.
  if (request.has_header("Host") &&
      !HostAllowed(request.get_header_value("Host"), request.local_addr, policy.host_names)) {
    Refuse(response, 403, "Access denied: Host not allowed");
    return false;
  }
  if (!OriginAllowed(policy, request)) {
    Refuse(response, 403, "Access denied: Origin not allowed");
    return false;
  }
  // A preflight reaches no handler, and a browser sends it without the page's credentials.
  if (request.method != "OPTIONS" && NeedsToken(request.path) &&
      !CheckAccess(policy.session_token, request, response)) {
    return false;
  }
  return BodyAllowed(policy, request, response);
}

void AddCorsHeaders(const AccessPolicy& policy, const httplib::Request& request,
                    httplib::Response& response) {
  std::string origin = request.get_header_value("Origin");
  if (origin.empty() || !Contains(policy.allowed_origins, origin)) return;
  const std::pair<const char*, std::string> headers[] = {
      {"Access-Control-Allow-Origin", origin},
      {"Access-Control-Allow-Credentials", "true"},
      {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
      {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
      {"Vary", "Origin"},
  };
  for (const auto& [name, value] : headers) {
    response.headers.erase(name);
    response.set_header(name, value);
  }
}

}  // namespace qv::app

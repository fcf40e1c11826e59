// The parts of a "ws" or "wss" URL that dialling needs. The URL is taken as written: nothing in
// it is unescaped, and a "#" starts the fragment, which is never sent.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::signaling::internal {

struct WebSocketURL {
  bool tls = false;
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // "443" or "80" when the URL names none
  std::string authority;  // host and port as written, for the Host header
  std::string target;     // path and query, "/" when empty
};

[[nodiscard]] Result<WebSocketURL> ParseWebSocketURL(std::string_view url);

// "localhost" or a loopback address (127.0.0.0/8, ::1): a plain link there never leaves the
// machine.
bool IsLoopbackHost(std::string_view host);

}  // namespace qv::signaling::internal

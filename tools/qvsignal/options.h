// The signaling server's command line (GNU style): --listen, --cert, --key, --token-file,
// --ping-interval, --help. Stateless; parse on one thread (getopt keeps global state).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "common/error.h"

namespace qv::signal_server {

struct ServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8443;  // 0: any free port (tests)
  // TLS 1.3 with this certificate chain and key (PEM); both empty: plain WebSocket, which is
  // only allowed on a loopback address.
  std::string cert_file;
  std::string key_file;
  // What agents present as "Bearer <token>" and viewers as their "token" query parameter.
  std::string token;
  std::chrono::milliseconds ping_interval{std::chrono::seconds(20)};
  bool help = false;  // print Usage() and stop

  bool tls() const { return !cert_file.empty(); }
};

[[nodiscard]] Result<ServerOptions> ParseOptions(int argc, char** argv);
std::string Usage();

// The token file's first line, without its line end; an empty token is refused.
[[nodiscard]] Result<std::string> ReadTokenFile(const std::string& path);

}  // namespace qv::signal_server

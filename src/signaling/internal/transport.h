// One WebSocket connection (plain, or over TLS 1.3 with the server's certificate checked against
// the system's trusted roots and the host name), with blocking calls. Every operation runs on
// the connection's own I/O thread, so TLS and frame state never meet two threads.
//
// Thread-safety: one Read and one Write may run at the same time, from different threads;
// concurrent Writes must be serialised by the caller. Close is safe from any thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "signaling/internal/websocket_url.h"

namespace qv::signaling::internal {

class Transport {
 public:
  virtual ~Transport() = default;
  // The next whole message, text or binary.
  [[nodiscard]] virtual Result<std::string> Read() = 0;
  // One text message.
  [[nodiscard]] virtual Status Write(std::string_view text) = 0;
  // Ends the connection: a waiting Read fails. Safe to repeat.
  virtual void Close() = 0;
};

struct DialRequest {
  WebSocketURL url;
  std::vector<std::pair<std::string, std::string>> headers;
  // For everything up to the end of the opening handshake; nothing after it has a deadline.
  std::chrono::milliseconds timeout{10'000};
};

struct DialFailure {
  Error error;
  int http_status = 0;  // the status of a refused opening handshake; 0 without an HTTP answer
};

[[nodiscard]] std::expected<std::unique_ptr<Transport>, DialFailure> Dial(
    const DialRequest& request);

}  // namespace qv::signaling::internal

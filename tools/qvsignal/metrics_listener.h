// The signaling server's metrics endpoint: a plain-HTTP listener of its own that serves only
// GET /metrics, the registry in the Prometheus text format. With a token, a scraper must send
// "Authorization: Bearer <token>" (compared in constant time, so that the time of a refusal
// tells nothing of the token); without one, only loopback peers are served, as the options
// allow only a loopback address then. Each request is bounded: an 8 KiB head, no body, 5 s to
// arrive, one request per connection and a few connections at once.
//
// Runs on a thread and an I/O context of its own, so that a scrape never waits on the links;
// the destructor stops and joins it. Start and the destructor belong to one owner thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/metrics_registry.h"

namespace qv::signal_server {

class MetricsListener {
 public:
  // Binds address:port (0: any free port) and serves registry, which outlives the listener.
  [[nodiscard]] static Result<std::unique_ptr<MetricsListener>> Start(
      const std::string& address, uint16_t port, std::string token,
      const MetricsRegistry& registry);
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;
  ~MetricsListener();

  uint16_t port() const;

 private:
  struct Impl;
  explicit MetricsListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::signal_server

// The signaling server: listens, admits agents and viewer pages, relays offers and answers
// between them (relay.h) and pings the agents, all on one I/O thread that the server owns.
// Stop (or the destructor) closes every link in order and joins that thread. Create, Stop and
// the destructor belong to one owner thread.
#pragma once

#include <cstdint>
#include <memory>

#include "common/error.h"
#include "qvsignal/options.h"
#include "qvsignal/signal_metrics.h"

namespace qv::signal_server {

class Server {
 public:
  // Binds and starts serving; fails when the address cannot be bound or TLS set up.
  [[nodiscard]] static Result<std::unique_ptr<Server>> Start(const ServerOptions& options);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  uint16_t port() const;
  // The metrics listener's port; 0 without one.
  uint16_t metrics_port() const;
  // What the server counts, for whoever adds metrics of their own to its registry.
  SignalMetrics& metrics();
  void Stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::signal_server

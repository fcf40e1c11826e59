// The pools' HTTP API on the server's own listener, for a portal's back end and an autoscaler:
//   POST /api/pools/<pool>/claim  200 {"agent_id":"...","ticket":"..."} (a viewer ticket for an
//                                 idle member, now busy) or 503 {"error":"no idle agent"}
//   GET  /api/pools/<pool>        200 {"idle":N,"busy":M}
// both with "Authorization: Bearer <the pool's claim credential>" (401 without it); 404 for any
// other path under /api/, 405 for another method. Called on the server's I/O thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "qvsignal/relay.h"
#include "qvsignal/signal_metrics.h"

namespace qv::signal_server {

struct ApiRequest {
  std::string_view method;
  std::string_view target;
  std::string_view authorization;
};

struct ApiResponse {
  unsigned status;
  std::string body;  // JSON
};

struct PoolApiSettings {
  std::string secret;
  std::chrono::seconds ticket_ttl;  // of the tickets a claim gives
};

bool IsApiPath(std::string_view target);

// done hears the response, at once or once the relay has answered; metrics count it.
void ServePoolApi(const ApiRequest& request, Relay& relay, const PoolApiSettings& settings,
                  SignalMetrics& metrics, std::function<void(ApiResponse)> done);

}  // namespace qv::signal_server

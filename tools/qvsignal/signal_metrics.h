// The signaling server's metrics: its links by role, the registered agents, the offers and
// answers it relayed or dropped, what it refused by reason, and the pools' members and claims;
// and the registry that renders
// them as qvsignal_* for the metrics listener (metrics_listener.h). The server's I/O thread adds
// to them with one call per event while the listener's thread renders them.
//
// Safe from any thread at once.
#pragma once

#include <string_view>

#include "common/metrics.h"
#include "common/metrics_registry.h"
#include "qvsignal/admission.h"
#include "qvsignal/pool_counts.h"

namespace qv::signal_server {

struct SignalMetrics {
  SignalMetrics();
  SignalMetrics(const SignalMetrics&) = delete;
  SignalMetrics& operator=(const SignalMetrics&) = delete;

  // An opening request refused with this HTTP status.
  void RefusedOpening(unsigned status) {
    refusals.For(status == 401 ? "unauthorized" : "other").Add();
  }

  static std::string_view RoleLabel(Role role) { return role == Role::kAgent ? "agent" : "viewer"; }

  LabeledGauges links_open{"role", {"agent", "viewer"}};      // WebSockets open now
  LabeledCounters links_opened{"role", {"agent", "viewer"}};  // WebSockets opened
  Gauge agents_registered;
  Counter offers_relayed;
  Counter answers_relayed;
  Counter answers_dropped;  // naming no offer the server waits on, or one its viewer gave up
  // Links refused or ended by a check: a wrong credential or ticket (401), a cap at accept (all
  // links, links per address), a newer link that took the place of one still opening, a message
  // too long, too many bytes waiting for a slow reader; and offers beyond a viewer's rate. Any
  // other refused opening request (no such endpoint, no upgrade) counts as "other".
  LabeledCounters refusals{"reason",
                           {"unauthorized", "links", "per_address", "opening", "message_size",
                            "queued_bytes", "offer_rate", "other"}};
  // The pool API's answers: a member claimed, no idle member to claim, and requests refused with
  // 401, 404 or 405 (any method and path under /api/).
  LabeledCounters claims{"result", {"claimed", "empty", "refused"}};
  Counter claim_timeouts;    // claimed members held here that no viewer offered to: idle again
  PoolCounts pools;          // rendered as the idle and busy gauges by pool
  MetricsRegistry registry;  // borrows the above, so declared after them
};

}  // namespace qv::signal_server

#include "qvsignal/signal_metrics.h"

namespace qv::signal_server {

SignalMetrics::SignalMetrics() {
  registry.Add("qvsignal_links_open", "WebSocket links open now, by role.", links_open);
  registry.Add("qvsignal_links_opened_total", "WebSocket links opened, by role.", links_opened);
  registry.Add("qvsignal_agents_registered", "Agents registered now.", agents_registered);
  registry.Add("qvsignal_offers_relayed_total", "Viewer offers handed to their agent.",
               offers_relayed);
  registry.Add("qvsignal_answers_relayed_total", "Agent answers handed to the viewer they answer.",
               answers_relayed);
  registry.Add("qvsignal_answers_dropped_total",
               "Agent answers dropped: they named no offer waiting, or one its viewer gave up.",
               answers_dropped);
  registry.Add("qvsignal_refusals_total",
               "Links refused or ended, and offers refused, by reason (unauthorized: 401).",
               refusals);
  registry.Add(
      "qvsignal_pool_idle_agents",
      "Idle (claimable) members of a pool, as the pool API counts them; with Redis, the "
      "whole cluster's.",
      "pool", [this] { return pools.Idle(); }, PoolCounts::kMaxPools);
  registry.Add(
      "qvsignal_pool_busy_agents",
      "Busy (claimed) members of a pool, as the pool API counts them; with Redis, the "
      "whole cluster's.",
      "pool", [this] { return pools.Busy(); }, PoolCounts::kMaxPools);
  registry.Add("qvsignal_pool_claims_total",
               "Pool API requests: claimed, empty (no idle member), refused (401, 404, 405).",
               claims);
  registry.Add("qvsignal_pool_claim_timeouts_total",
               "Claimed members that no viewer offered to within the claim timeout: idle again.",
               claim_timeouts);
}

}  // namespace qv::signal_server

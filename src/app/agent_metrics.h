// The agent's metrics: the media path's counts, which the agent lends every connection it
// makes, and the registry that renders them under the names the metrics endpoint (GET /metrics)
// shows, all with the prefix qv_agent_.
//
// Made once at start-up, before any connection, and kept until the process ends; safe from any
// thread.
#pragma once

#include "common/metrics_registry.h"
#include "rtc/media_metrics.h"

namespace qv::app {

struct AgentMetrics {
  AgentMetrics();
  AgentMetrics(const AgentMetrics&) = delete;
  AgentMetrics& operator=(const AgentMetrics&) = delete;

  rtc::MediaMetrics media;
  MetricsRegistry registry;  // borrows media, so declared after it
};

}  // namespace qv::app

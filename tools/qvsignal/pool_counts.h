// The last idle and busy counts of each pool, as the I/O thread read them from the pools' source
// (the relay's own links, or Redis for the whole cluster), kept for the metrics listener's thread,
// which renders them at a scrape without waiting on the I/O thread or on Redis. A pool is kept
// once an agent of it registered here or it was claimed from or counted, up to kMaxPools: a pool
// beyond them is neither kept nor rendered, so that no number of pool names grows the scrape.
//
// Safe from any thread at once.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/metrics_registry.h"
#include "qvsignal/cluster.h"

namespace qv::signal_server {

class PoolCounts {
 public:
  static constexpr size_t kMaxPools = 64;

  // The pool's counts now; a pool beyond the first kMaxPools is dropped.
  void Set(const std::string& pool, PoolCount count);
  // The pools kept, in name order.
  std::vector<std::string> Pools() const;
  MetricsRegistry::LabeledSample Idle() const;
  MetricsRegistry::LabeledSample Busy() const;

 private:
  MetricsRegistry::LabeledSample Sample(long long PoolCount::*member) const;

  mutable std::mutex counts_mu_;
  std::map<std::string, PoolCount> counts_;  // guarded by counts_mu_
};

}  // namespace qv::signal_server

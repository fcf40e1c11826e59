#include "qvsignal/pool_counts.h"

namespace qv::signal_server {

void PoolCounts::Set(const std::string& pool, PoolCount count) {
  std::lock_guard lock(counts_mu_);
  auto found = counts_.find(pool);
  if (found != counts_.end()) {
    found->second = count;
  } else if (counts_.size() < kMaxPools) {
    counts_.emplace(pool, count);
  }
}

std::vector<std::string> PoolCounts::Pools() const {
  std::lock_guard lock(counts_mu_);
  std::vector<std::string> pools;
  pools.reserve(counts_.size());
  for (const auto& [pool, count] : counts_) pools.push_back(pool);
  return pools;
}

MetricsRegistry::LabeledSample PoolCounts::Idle() const { return Sample(&PoolCount::idle); }

MetricsRegistry::LabeledSample PoolCounts::Busy() const { return Sample(&PoolCount::busy); }

MetricsRegistry::LabeledSample PoolCounts::Sample(long long PoolCount::*member) const {
  std::lock_guard lock(counts_mu_);
  MetricsRegistry::LabeledSample sample;
  sample.reserve(counts_.size());
  for (const auto& [pool, count] : counts_) {
    sample.emplace_back(pool, static_cast<double>(count.*member));
  }
  return sample;
}

}  // namespace qv::signal_server

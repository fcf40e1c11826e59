// The values a process exposes to a metrics scraper: counters that only go up, gauges that are
// set, and histograms over fixed buckets, each an atomic or a few, so that the media path can
// count every frame for nothing measurable. A registry (metrics_registry.h) borrows them and
// renders them for a scrape.
//
// Thread-safety: every operation is safe from any thread at once; no operation blocks. A reader
// sees each value whole, but a histogram read while it is observed may have its sum a sample
// behind its counts.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class Counter {
 public:
  void Add(uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

class Gauge {
 public:
  void Set(double value) noexcept { value_.store(value, std::memory_order_relaxed); }
  void Add(double delta) noexcept { value_.fetch_add(delta, std::memory_order_relaxed); }
  double Value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> value_{0};
};

// Observations counted into buckets whose upper bounds are fixed at construction; the bucket
// above the last bound (+Inf) is implied.
class Histogram {
 public:
  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, then +Inf, which is the count
    double sum = 0;
  };

  // bounds must rise strictly.
  explicit Histogram(std::initializer_list<double> bounds)
      : bounds_(bounds), counts_(std::make_unique<std::atomic<uint64_t>[]>(bounds.size() + 1)) {}

  void Observe(double value) noexcept {
    size_t bucket = static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) -
                                        bounds_.begin());
    counts_[bucket].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(value, std::memory_order_relaxed);
  }
  void Observe(std::chrono::nanoseconds took) noexcept {
    Observe(std::chrono::duration<double>(took).count());
  }

  std::span<const double> bounds() const { return bounds_; }
  Snapshot Read() const;

 private:
  const std::vector<double> bounds_;
  const std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // one per bucket, not cumulative
  std::atomic<double> sum_{0};
};

// One metric per value of a single label, the values fixed at construction, so that nothing a
// peer sends can add a series. The last value takes every value that is none of the others (an
// "other" for a peer's message types).
template <class Metric>
class Labeled {
 public:
  // values must not be empty.
  Labeled(std::string label, std::span<const std::string_view> values)
      : label_(std::move(label)),
        values_(values.begin(), values.end()),
        metrics_(std::make_unique<Metric[]>(values.size())) {}
  Labeled(std::string label, std::initializer_list<std::string_view> values)
      : Labeled(std::move(label), std::span(values.begin(), values.size())) {}

  Metric& For(std::string_view value) noexcept {
    auto found = std::find(values_.begin(), values_.end(), value);
    size_t index = found == values_.end() ? values_.size() - 1 : found - values_.begin();
    return metrics_[index];
  }
  const std::string& label() const { return label_; }
  std::span<const std::string> values() const { return values_; }
  const Metric& At(size_t index) const { return metrics_[index]; }

 private:
  const std::string label_;
  const std::vector<std::string> values_;
  const std::unique_ptr<Metric[]> metrics_;
};

using LabeledCounters = Labeled<Counter>;
using LabeledGauges = Labeled<Gauge>;

}  // namespace qv

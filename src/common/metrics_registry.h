// The metrics a process exposes, rendered in the Prometheus text exposition format (version
// 0.0.4): per metric a "# HELP" and a "# TYPE" line, then its samples, in the order the metrics
// were added, so that two scrapes list the same series in the same order. Label values and help
// texts are escaped as the format requires; a histogram renders its cumulative "_bucket" series
// up to le="+Inf", then "_sum" and "_count".
//
// The registry borrows what it renders: each metric must outlive it. Names are the program's
// own, never a peer's.
//
// Thread-safety: Add and Render are safe from any thread at once. A gauge's sampling function
// runs on the thread that renders, without the registry's lock held.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/metrics.h"

namespace qv {

// The Content-Type of a rendered registry.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4";

class MetricsRegistry {
 public:
  void Add(std::string name, std::string help, const Counter& counter);
  void Add(std::string name, std::string help, const LabeledCounters& counters);
  void Add(std::string name, std::string help, const Gauge& gauge);
  void Add(std::string name, std::string help, const LabeledGauges& gauges);
  void Add(std::string name, std::string help, const Histogram& histogram);
  // A gauge read when it is scraped, for a value another object already keeps.
  void Add(std::string name, std::string help, std::function<double()> sample);
  // Gauges of one label whose values are known only when scraped (the pools agents named), in
  // the order sample gives them; at most max_series of them are rendered, so that however many
  // values the source holds, a scrape stays bounded.
  using LabeledSample = std::vector<std::pair<std::string, double>>;
  void Add(std::string name, std::string help, std::string label,
           std::function<LabeledSample()> sample, size_t max_series);

  std::string Render() const;

 private:
  struct Family;

  void Append(std::shared_ptr<const Family> family);

  mutable std::mutex families_mu_;
  std::vector<std::shared_ptr<const Family>> families_;  // guarded by families_mu_
};

// A sample value as the format writes it: integers without a fraction, "+Inf", "-Inf", "NaN".
std::string MetricValueText(double value);

// A label value between its quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);

}  // namespace qv

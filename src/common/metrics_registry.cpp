#include "common/metrics_registry.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace qv {

// One metric as it was added: what renders its samples.
struct MetricsRegistry::Family {
  std::string name;
  std::string help;
  const char* type;
  std::function<void(const std::string& name, std::string& out)> samples;
};

namespace {

std::string EscapeHelp(std::string_view help) {
  std::string out;
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void Sample(std::string& out, const std::string& name, std::string_view labels,
            std::string_view value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

// Counts are written exactly, also beyond the 2^53 that a double holds.
void Sample(std::string& out, const std::string& name, std::string_view labels, uint64_t count) {
  Sample(out, name, labels, std::to_string(count));
}

void Sample(std::string& out, const std::string& name, std::string_view labels, double value) {
  Sample(out, name, labels, MetricValueText(value));
}

std::string Label(std::string_view label, std::string_view value) {
  return std::string(label) + "=\"" + EscapeLabelValue(value) + '"';
}

template <class Metric>
void LabeledSamples(const Labeled<Metric>& metrics, const std::string& name, std::string& out) {
  std::span<const std::string> values = metrics.values();
  for (size_t i = 0; i < values.size(); ++i) {
    Sample(out, name, Label(metrics.label(), values[i]), metrics.At(i).Value());
  }
}

void HistogramSamples(const Histogram& histogram, const std::string& name, std::string& out) {
  Histogram::Snapshot snapshot = histogram.Read();
  std::span<const double> bounds = histogram.bounds();
  const std::string bucket = name + "_bucket";
  for (size_t i = 0; i < bounds.size(); ++i) {
    Sample(out, bucket, Label("le", MetricValueText(bounds[i])), snapshot.cumulative[i]);
  }
  const uint64_t count = snapshot.cumulative.back();
  Sample(out, bucket, Label("le", "+Inf"), count);
  Sample(out, name + "_sum", "", snapshot.sum);
  Sample(out, name + "_count", "", count);
}

}  // namespace

std::string MetricValueText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // Whole numbers up to 2^53 are exact in a double and print without a fraction or exponent.
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<int64_t>(value));
    return std::string(text, end);
  }
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void MetricsRegistry::Add(std::string name, std::string help, const Counter& counter) {
  Append(std::make_shared<const Family>(Family{std::move(name), std::move(help), "counter",
                                               [&counter](const std::string& n, std::string& out) {
                                                 Sample(out, n, "", counter.Value());
                                               }}));
}

void MetricsRegistry::Add(std::string name, std::string help, const LabeledCounters& counters) {
  Append(std::make_shared<const Family>(Family{
      std::move(name), std::move(help), "counter",
      [&counters](const std::string& n, std::string& out) { LabeledSamples(counters, n, out); }}));
}

void MetricsRegistry::Add(std::string name, std::string help, const Gauge& gauge) {
  Append(std::make_shared<const Family>(Family{
      std::move(name), std::move(help), "gauge",
      [&gauge](const std::string& n, std::string& out) { Sample(out, n, "", gauge.Value()); }}));
}

void MetricsRegistry::Add(std::string name, std::string help, const LabeledGauges& gauges) {
  Append(std::make_shared<const Family>(Family{
      std::move(name), std::move(help), "gauge",
      [&gauges](const std::string& n, std::string& out) { LabeledSamples(gauges, n, out); }}));
}

void MetricsRegistry::Add(std::string name, std::string help, const Histogram& histogram) {
  Append(
      std::make_shared<const Family>(Family{std::move(name), std::move(help), "histogram",
                                            [&histogram](const std::string& n, std::string& out) {
                                              HistogramSamples(histogram, n, out);
                                            }}));
}

void MetricsRegistry::Add(std::string name, std::string help, std::function<double()> sample) {
  Append(std::make_shared<const Family>(
      Family{std::move(name), std::move(help), "gauge",
             [sample = std::move(sample)](const std::string& n, std::string& out) {
               Sample(out, n, "", sample());
             }}));
}

void MetricsRegistry::Add(std::string name, std::string help, std::string label,
                          std::function<LabeledSample()> sample, size_t max_series) {
  Append(
      std::make_shared<const Family>(Family{std::move(name), std::move(help), "gauge",
                                            [label = std::move(label), sample = std::move(sample),
                                             max_series](const std::string& n, std::string& out) {
                                              LabeledSample series = sample();
                                              if (series.size() > max_series)
                                                series.resize(max_series);
                                              for (const auto& [value, number] : series)
                                                Sample(out, n, Label(label, value), number);
                                            }}));
}

void MetricsRegistry::Append(std::shared_ptr<const Family> family) {
  std::lock_guard lock(families_mu_);
  families_.push_back(std::move(family));
}

std::string MetricsRegistry::Render() const {
  std::vector<std::shared_ptr<const Family>> families;
  {
    std::lock_guard lock(families_mu_);
    families = families_;
  }
  std::string out;
  for (const auto& family : families) {
    out += "# HELP " + family->name + ' ' + EscapeHelp(family->help) + '\n';
    out += "# TYPE " + family->name + ' ' + family->type + '\n';
    family->samples(family->name, out);
  }
  return out;
}

}  // namespace qv

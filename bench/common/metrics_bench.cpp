// What the media path pays for its metrics: one counter Add and one histogram Observe per frame,
// against an empty loop, from one thread and from four at once on the same metric (the worst
// case: every core fights for one cache line). At 60 frames a second the per-frame figure times
// 60 is the cost per second. A scrape's rendering of the agent's registry is timed too.
#include <benchmark/benchmark.h>

#include <chrono>

#include "common/metrics.h"
#include "common/metrics_registry.h"

namespace qv {
namespace {

Counter counter;
Histogram histogram{0.001, 0.0025, 0.005, 0.01, 0.02, 0.035, 0.05, 0.1, 0.25};

void BM_EmptyBaseline(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_EmptyBaseline)->Threads(1)->Threads(4);

void BM_CounterAdd(benchmark::State& state) {
  for (auto _ : state) counter.Add();
}
BENCHMARK(BM_CounterAdd)->Threads(1)->Threads(4);

void BM_HistogramObserve(benchmark::State& state) {
  const auto took = std::chrono::microseconds(4200);
  for (auto _ : state) histogram.Observe(took);
}
BENCHMARK(BM_HistogramObserve)->Threads(1)->Threads(4);

void BM_RenderTwentyMetrics(benchmark::State& state) {
  MetricsRegistry registry;
  Counter counters[18];
  for (int i = 0; i < 18; ++i)
    registry.Add("qv_bench_" + std::to_string(i) + "_total", "A.", counters[i]);
  registry.Add("qv_bench_seconds", "B.", histogram);
  LabeledCounters labeled("type", {"a", "b", "c", "other"});
  registry.Add("qv_bench_messages_total", "C.", labeled);
  for (auto _ : state) benchmark::DoNotOptimize(registry.Render());
}
BENCHMARK(BM_RenderTwentyMetrics);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();

#include "common/metrics_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/metrics.h"

namespace qv {
namespace {

TEST(MetricsTextTest, ValuesAsTheFormatWritesThem) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {42, "42"},
      {-3, "-3"},
      {0.25, "0.25"},
      {0.001, "0.001"},
      {1e300, "1e+300"},
      {9007199254740991.0, "9007199254740991"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(MetricValueText(c.value), c.text) << c.text;
}

TEST(MetricsTextTest, LabelValuesEscapeBackslashQuoteAndLineFeed) {
  struct Case {
    std::string value;
    std::string escaped;
  } cases[] = {
      {"mouse", "mouse"},
      {R"(a"b)", R"(a\"b)"},
      {R"(C:\dir)", R"(C:\\dir)"},
      {"two\nlines", R"(two\nlines)"},
      {"\\\"\n", R"(\\\"\n)"},
      {"é\t", "é\t"},  // only the three are escaped
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLabelValue(c.value), c.escaped) << c.value;
}

TEST(MetricsRegistryTest, RendersEveryKindInTheOrderAdded) {
  Counter sent;
  LabeledCounters messages("type", {"mouse", "say \"hi\"\\now", "other"});
  Gauge active;
  Histogram encode({0.005, 0.01, 0.1});
  MetricsRegistry registry;
  registry.Add("qv_frames_sent_total", "Frames sent.", sent);
  registry.Add("qv_messages_total", "Messages by type.", messages);
  registry.Add("qv_active", "Sessions open\\now\nand later.", active);
  registry.Add("qv_sampled", "Read at the scrape.", [] { return 1.5; });
  registry.Add("qv_encode_seconds", "Encode time.", encode);

  sent.Add();
  sent.Add(2);
  Counter huge;  // beyond what a double holds exactly
  huge.Add(18446744073709551615u);
  registry.Add("qv_huge_total", "Exact.", huge);
  messages.For("mouse").Add();
  messages.For("say \"hi\"\\now").Add(2);
  messages.For("never-listed").Add(4);
  active.Set(2);
  active.Add(-1);
  encode.Observe(0.005);  // on a bound: that bucket, as "le" says
  encode.Observe(0.02);
  encode.Observe(std::chrono::milliseconds(500));  // above every bound: +Inf only

  EXPECT_EQ(registry.Render(),
            "# HELP qv_frames_sent_total Frames sent.\n"
            "# TYPE qv_frames_sent_total counter\n"
            "qv_frames_sent_total 3\n"
            "# HELP qv_messages_total Messages by type.\n"
            "# TYPE qv_messages_total counter\n"
            "qv_messages_total{type=\"mouse\"} 1\n"
            "qv_messages_total{type=\"say \\\"hi\\\"\\\\now\"} 2\n"
            "qv_messages_total{type=\"other\"} 4\n"
            "# HELP qv_active Sessions open\\\\now\\nand later.\n"
            "# TYPE qv_active gauge\n"
            "qv_active 1\n"
            "# HELP qv_sampled Read at the scrape.\n"
            "# TYPE qv_sampled gauge\n"
            "qv_sampled 1.5\n"
            "# HELP qv_encode_seconds Encode time.\n"
            "# TYPE qv_encode_seconds histogram\n"
            "qv_encode_seconds_bucket{le=\"0.005\"} 1\n"
            "qv_encode_seconds_bucket{le=\"0.01\"} 1\n"
            "qv_encode_seconds_bucket{le=\"0.1\"} 2\n"
            "qv_encode_seconds_bucket{le=\"+Inf\"} 3\n"
            "qv_encode_seconds_sum 0.525\n"
            "qv_encode_seconds_count 3\n"
            "# HELP qv_huge_total Exact.\n"
            "# TYPE qv_huge_total counter\n"
            "qv_huge_total 18446744073709551615\n");
}

TEST(MetricsRegistryTest, AnUnobservedHistogramHasEveryBucketAndZeroCounts) {
  Histogram empty({1, 2});
  MetricsRegistry registry;
  registry.Add("h", "Nothing yet.", empty);
  EXPECT_EQ(registry.Render(),
            "# HELP h Nothing yet.\n"
            "# TYPE h histogram\n"
            "h_bucket{le=\"1\"} 0\n"
            "h_bucket{le=\"2\"} 0\n"
            "h_bucket{le=\"+Inf\"} 0\n"
            "h_sum 0\n"
            "h_count 0\n");
}

TEST(MetricsRegistryTest, AnEmptyRegistryRendersNothing) {
  EXPECT_EQ(MetricsRegistry().Render(), "");
}

// Run under ThreadSanitizer too: the hot path is lock-free and loses no update.
// A family whose label values come from its source at each scrape: none renders the family's
// head alone, values are escaped, and a source beyond the cap renders only its first series.
TEST(MetricsRegistryTest, ASampledFamilyRendersWhatItsSourceHoldsUpToItsCap) {
  using Series = MetricsRegistry::LabeledSample;
  struct Case {
    const char* name;
    Series series;
    std::string samples;
  } cases[] = {
      {"none", {}, ""},
      {"two",
       {{"web", 3}, {"say \"hi\"\n", 0.5}},
       "qv_idle{pool=\"web\"} 3\nqv_idle{pool=\"say \\\"hi\\\"\\n\"} 0.5\n"},
      {"beyond the cap",
       {{"a", 1}, {"b", 2}, {"c", 3}},
       "qv_idle{pool=\"a\"} 1\nqv_idle{pool=\"b\"} 2\n"},
  };
  for (const Case& c : cases) {
    MetricsRegistry registry;
    registry.Add(
        "qv_idle", "Idle by pool.", "pool", [&c] { return c.series; }, 2);
    EXPECT_EQ(registry.Render(), "# HELP qv_idle Idle by pool.\n# TYPE qv_idle gauge\n" + c.samples)
        << c.name;
  }
}

// The source is asked at every scrape, so a series that went away is not rendered again.
TEST(MetricsRegistryTest, ASampledFamilyIsAskedAtEveryScrape) {
  MetricsRegistry::LabeledSample series = {{"web", 1}};
  MetricsRegistry registry;
  registry.Add(
      "qv_idle", "Idle.", "pool", [&series] { return series; }, 64);
  EXPECT_NE(registry.Render().find("qv_idle{pool=\"web\"} 1\n"), std::string::npos);
  series = {{"docs", 2}};
  EXPECT_EQ(registry.Render(),
            "# HELP qv_idle Idle.\n# TYPE qv_idle gauge\nqv_idle{pool=\"docs\"} 2\n");
}

TEST(MetricsTest, ConcurrentUpdatesAreAllCounted) {
  Counter counter;
  Gauge gauge;
  Histogram histogram({0.5, 2});
  constexpr int kThreads = 4, kEach = 10000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        counter.Add();
        gauge.Add(1);
        histogram.Observe(1.0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter.Value(), uint64_t{kThreads * kEach});
  EXPECT_EQ(gauge.Value(), kThreads * kEach);
  Histogram::Snapshot snapshot = histogram.Read();
  EXPECT_EQ(snapshot.cumulative, (std::vector<uint64_t>{0, kThreads * kEach, kThreads * kEach}));
  EXPECT_EQ(snapshot.sum, kThreads * kEach);
}

}  // namespace
}  // namespace qv

#include "rtc/internal/loss_rate_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qv::rtc::internal {
namespace {

using std::chrono::milliseconds;
using Clock = LossRateController::Clock;

constexpr int64_t kFloor = 500'000;
constexpr int64_t kCeiling = 3'000'000;

// One report: how long after the previous one it came, the share lost, and the rate the
// stream sent in between (which makes the report's byte count).
struct Report {
  int afterMs;
  double lost;
  int64_t sentBps;
};

// Feeds the reports to a fresh controller; the target after each.
std::vector<int64_t> Targets(const std::vector<Report>& reports) {
  LossRateController controller(kFloor, kCeiling);
  Clock::time_point at{};
  uint64_t octets = 0;
  std::vector<int64_t> targets;
  for (const Report& r : reports) {
    at += milliseconds(r.afterMs);
    octets += static_cast<uint64_t>(r.sentBps / 8 * r.afterMs / 1000);
    targets.push_back(controller.OnReport({at, r.lost, octets, {}}));
  }
  return targets;
}

TEST(LossRateControllerTest, FollowsTheLossInTheReports) {
  const struct {
    const char* name;
    std::vector<Report> reports;
    std::vector<int64_t> targets;
  } cases[] = {
      {"no loss keeps the ceiling",
       {{1000, 0, 3'000'000}, {1000, 0.005, 3'000'000}, {1000, 0, 3'000'000}},
       {3'000'000, 3'000'000, 3'000'000}},
      {"a quarter lost: 90% of what arrived",
       {{1000, 0, 3'000'000}, {1000, 0.25, 3'000'000}},
       {3'000'000, 2'025'000}},
      {"the first report has no sent rate yet: the target counts as sent",
       {{1000, 0.25, 0}},
       {2'025'000}},
      {"a quiet picture sent less than the target: what it sent counts",
       {{1000, 0, 1'000'000}, {1000, 0.25, 1'000'000}},
       {3'000'000, 675'000}},
      {"reports within a second of a cut cut no further",
       {{1000, 0, 3'000'000},
        {1000, 0.25, 3'000'000},
        {300, 0.5, 2'025'000},
        {800, 0.2, 2'025'000}},
       {3'000'000, 2'025'000, 2'025'000, 1'458'000}},
      {"never below the floor",
       {{1000, 0, 3'000'000}, {1000, 0.9, 3'000'000}},
       {3'000'000, kFloor}},
      {"3% or less does not lower",
       {{1000, 0, 3'000'000}, {1000, 0.03, 3'000'000}, {1000, 0.015, 3'000'000}},
       {3'000'000, 3'000'000, 3'000'000}},
      {"loss again lowers from what arrived, not from the target",
       {{1000, 0, 3'000'000}, {1000, 0.5, 3'000'000}, {1000, 0.2, 1'350'000}},
       {3'000'000, 1'350'000, 972'000}},
      {"raised 3% per second only after 3 s without loss",
       {{1000, 0, 3'000'000},
        {1000, 0.5, 3'000'000},
        {1000, 0, 1'350'000},
        {1000, 0, 1'350'000},
        {1000, 0, 1'350'000},
        {1000, 0, 1'390'500}},
       {3'000'000, 1'350'000, 1'350'000, 1'350'000, 1'390'500, 1'432'215}},
      {"1% to 3% lost holds the target and restarts the wait",
       {{1000, 0, 3'000'000},
        {1000, 0.5, 3'000'000},
        {1000, 0, 1'350'000},
        {1000, 0, 1'350'000},
        {1000, 0.02, 1'350'000},
        {1000, 0, 1'350'000},
        {1000, 0, 1'350'000},
        {1000, 0, 1'350'000}},
       {3'000'000, 1'350'000, 1'350'000, 1'350'000, 1'350'000, 1'350'000, 1'350'000, 1'390'500}},
      {"a long silence raises no more than two seconds' worth",
       {{1000, 0, 3'000'000}, {1000, 0.5, 3'000'000}, {5000, 0, 1'350'000}},
       {3'000'000, 1'350'000, 1'432'215}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int64_t> targets = Targets(c.reports);
    ASSERT_EQ(targets.size(), c.targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      EXPECT_NEAR(targets[i], c.targets[i], 1) << "after report " << i;
    }
  }
}

TEST(LossRateControllerTest, FloorAboveTheCeilingIsTheCeiling) {
  LossRateController controller(4'000'000, kCeiling);
  EXPECT_EQ(controller.OnReport({Clock::time_point{}, 0.9, 0, {}}), kCeiling);
}

// A policed link that drops whatever exceeds its cap, with the stream using all of its target
// and 8% more on the wire (headers, sound, retransmissions), reporting once a second: the
// target comes under the cap within 5 s, then uses the link with little loss, and is back at
// the ceiling within 30 s of the cap being lifted.
TEST(LossRateControllerTest, SettlesUnderAPolicedCapAndReturnsOnceItIsLifted) {
  for (int64_t cap : {2'000'000, 1'000'000}) {
    SCOPED_TRACE(cap);
    LossRateController controller(kFloor, kCeiling);
    Clock::time_point at{};
    uint64_t octets = 0;
    auto second = [&](int64_t linkCap) {
      const auto sent = static_cast<double>(controller.target());
      const double lost = std::max(0.0, 1 - static_cast<double>(linkCap) / (sent * 1.08));
      at += std::chrono::seconds(1);
      octets += static_cast<uint64_t>(sent / 8);
      controller.OnReport({at, lost, octets, {}});
      return lost;
    };
    for (int s = 0; s < 5; ++s) second(cap);
    EXPECT_LE(controller.target(), cap);
    int lossy = 0;
    double used = 0;
    constexpr int kSettled = 60;
    for (int s = 0; s < kSettled; ++s) {
      lossy += second(cap) > 0.03;
      used += static_cast<double>(controller.target()) / kSettled;
    }
    EXPECT_LE(lossy, kSettled / 5) << "seconds with over 3% lost";
    EXPECT_GE(used, 0.7 * static_cast<double>(cap)) << "mean target";
    int back = 0;
    while (controller.target() < kCeiling && back < 60) {
      second(1'000'000'000);
      ++back;
    }
    EXPECT_LE(back, 30) << "seconds back to the ceiling";
  }
}

}  // namespace
}  // namespace qv::rtc::internal

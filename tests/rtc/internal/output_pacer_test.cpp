// The output's turns against sources of several rates, simulated on a virtual clock: when each
// turn happens and whether it takes a new frame.
#include "rtc/internal/output_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace qv::rtc::internal {
namespace {

using Clock = OutputPacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

struct Turn {
  Clock::time_point at;
  bool fresh;
  Clock::time_point arrival;  // of the newest frame at the turn
};

// Runs the output's loop until the horizon: a turn comes when the pacer says so, and a frame
// that arrives before that moment is waiting at it.
std::vector<Turn> Simulate(milliseconds interval, const std::vector<microseconds>& arrivals,
                           milliseconds horizon) {
  const Clock::time_point t0{};
  OutputPacer pacer(interval, t0);
  std::vector<Turn> turns;
  size_t next = 0;  // first arrival not yet taken
  std::optional<Clock::time_point> newest;
  while (true) {
    Clock::time_point at = pacer.Due(false);
    if (next < arrivals.size()) {
      Clock::time_point arrival = t0 + arrivals[next];
      at = std::min(at, std::max(arrival, pacer.Due(true)));
    }
    if (at >= t0 + horizon) return turns;
    bool fresh = false;
    while (next < arrivals.size() && t0 + arrivals[next] <= at) {
      newest = t0 + arrivals[next++];
      fresh = true;
    }
    pacer.Turned(at, fresh);
    if (newest) turns.push_back({at, fresh, *newest});
  }
}

std::vector<microseconds> Periodic(microseconds period, int count, microseconds jitter = {}) {
  std::vector<microseconds> out;
  for (int i = 0; i < count; ++i) out.push_back(period * i + (i % 2 ? jitter : -jitter) + period);
  return out;
}

constexpr milliseconds k30Fps{33};

TEST(OutputPacerTest, ASourceAtTheOutputRateIsEncodedOnArrivalWithoutRepeats) {
  // Frames every 33.333 ms, alternately 2 ms early and late.
  auto turns =
      Simulate(k30Fps, Periodic(microseconds(33'333), 60, milliseconds(2)), milliseconds(2000));
  ASSERT_EQ(turns.size(), 59u);  // the last frame arrives after the horizon
  for (const Turn& turn : turns) {
    EXPECT_TRUE(turn.fresh);
    EXPECT_EQ(turn.at, turn.arrival);
  }
}

TEST(OutputPacerTest, AStillFrameIsEncodedAgainOncePerInterval) {
  auto turns = Simulate(milliseconds(100), {microseconds(0)}, milliseconds(1000));
  ASSERT_EQ(turns.size(), 10u);
  EXPECT_TRUE(turns[0].fresh);
  for (size_t i = 1; i < turns.size(); ++i) EXPECT_FALSE(turns[i].fresh);
  // The first repeat allows a late frame a quarter of an interval; the others are an interval
  // apart.
  for (size_t i = 2; i < turns.size(); ++i) {
    EXPECT_EQ(turns[i].at - turns[i - 1].at, milliseconds(100));
  }
}

TEST(OutputPacerTest, AFasterSourceCannotDriveTheOutputAboveItsRateByMuch) {
  auto turns = Simulate(k30Fps, Periodic(microseconds(16'667), 120), milliseconds(2000));
  for (size_t i = 1; i < turns.size(); ++i) {
    EXPECT_GE(turns[i].at - turns[i - 1].at, k30Fps * 3 / 4);
  }
  EXPECT_LE(turns.size(), 2000u / 25);
}

// A frame that comes just after a repeat waits until three quarters of an interval after it;
// the others go out on arrival.
TEST(OutputPacerTest, ASlowerSourceGetsRepeatsInBetweenAndWaitsLessThanATickerWould) {
  auto turns = Simulate(k30Fps, Periodic(milliseconds(50), 40), milliseconds(2000));
  std::vector<Clock::duration> waits;
  for (const Turn& turn : turns) {
    if (turn.fresh) waits.push_back(turn.at - turn.arrival);
  }
  EXPECT_EQ(waits.size(), 39u);  // every frame that arrived before the horizon
  Clock::duration total{};
  for (Clock::duration wait : waits) {
    EXPECT_LE(wait, k30Fps * 3 / 4);
    total += wait;
  }
  EXPECT_LT(total / waits.size(), k30Fps / 3);  // a ticker of unrelated phase: half an interval
  EXPECT_NEAR(static_cast<double>(turns.size()), 2000.0 / 33.3, 4.0);
}

}  // namespace
}  // namespace qv::rtc::internal

// The output's turns against sources of several rates and against key-frame requests,
// simulated on a virtual clock: when each turn happens, whether it takes a new frame and
// whether it is the still screen's refinement.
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
  bool refine;
  Clock::time_point arrival;  // of the newest frame at the turn
};

constexpr milliseconds k30Fps{33};
constexpr microseconds kLeastGap{33'000 * 3 / 4};  // at 30 fps
constexpr StillPacing kStill{.refineAfter = milliseconds(150),
                             .keepAlive = milliseconds(1000),
                             .refineEvery = milliseconds(1000)};
const Clock::time_point t0{};

// Runs the output's loop until the horizon: a turn comes when the pacer says so, and a frame or
// a key-frame request that arrives before that moment is waiting at it.
std::vector<Turn> Simulate(std::chrono::nanoseconds interval,
                           const std::vector<microseconds>& arrivals, milliseconds horizon,
                           const std::vector<microseconds>& keyRequests = {}) {
  OutputPacer pacer(interval, kStill, t0);
  std::vector<Turn> turns;
  size_t next = 0;     // first arrival not yet taken
  size_t nextKey = 0;  // first key-frame request not yet served
  std::optional<Clock::time_point> newest;
  while (true) {
    Clock::time_point at = pacer.Due(false, false);
    if (next < arrivals.size())
      at = std::min(at, std::max(t0 + arrivals[next], pacer.Due(true, false)));
    if (nextKey < keyRequests.size()) {
      at = std::min(at, std::max(t0 + keyRequests[nextKey], pacer.Due(false, true)));
    }
    if (at >= t0 + horizon) return turns;
    bool fresh = false;
    while (next < arrivals.size() && t0 + arrivals[next] <= at) {
      newest = t0 + arrivals[next++];
      fresh = true;
    }
    while (nextKey < keyRequests.size() && t0 + keyRequests[nextKey] <= at) ++nextKey;
    if (!newest) {
      pacer.Waited(at);
      continue;
    }
    const bool refine = !fresh && pacer.RefinementDue(at);
    pacer.Turned(at, fresh);
    turns.push_back({at, fresh, refine, *newest});
  }
}

std::vector<microseconds> Periodic(microseconds period, int count, microseconds jitter = {}) {
  std::vector<microseconds> out;
  for (int i = 0; i < count; ++i) out.push_back(period * i + (i % 2 ? jitter : -jitter) + period);
  return out;
}

std::vector<Clock::duration> Offsets(const std::vector<Turn>& turns) {
  std::vector<Clock::duration> out;
  for (const Turn& turn : turns) out.push_back(turn.at - t0);
  return out;
}

TEST(OutputPacerTest, ASourceAtTheOutputRateIsEncodedOnArrivalWithoutRepeats) {
  // Frames every 33.333 ms, alternately 2 ms early and late; the horizon ends before the last
  // frame could be repeated.
  auto arrivals = Periodic(microseconds(33'333), 60, milliseconds(2));
  auto turns =
      Simulate(k30Fps, arrivals,
               std::chrono::duration_cast<milliseconds>(arrivals.back()) + milliseconds(100));
  ASSERT_EQ(turns.size(), 60u);
  for (const Turn& turn : turns) {
    EXPECT_TRUE(turn.fresh);
    EXPECT_EQ(turn.at, turn.arrival);
  }
}

// A frame 20 ms late pushes the next two, which come too soon after it, but none after them:
// the ceiling does not carry the delay on to a source at the rate.
TEST(OutputPacerTest, ALateFrameDelaysOnlyTheFramesRightAfterIt) {
  constexpr std::chrono::nanoseconds kExact{1'000'000'000 / 30};
  std::vector<microseconds> arrivals;
  for (int i = 0; i < 90; ++i) {
    arrivals.push_back(std::chrono::duration_cast<microseconds>(kExact * i) +
                       (i == 10 ? milliseconds(20) : milliseconds(0)));
  }
  auto turns = Simulate(kExact, arrivals, milliseconds(3000));
  ASSERT_EQ(turns.size(), 90u);
  for (size_t i = 0; i < turns.size(); ++i) {
    EXPECT_TRUE(turns[i].fresh);
    if (i == 11 || i == 12) {
      EXPECT_GT(turns[i].at, turns[i].arrival) << "frame " << i;
    } else {
      EXPECT_EQ(turns[i].at, turns[i].arrival) << "frame " << i;
    }
  }
}

// The still frame goes out on arrival, once more to be refined, then once a second.
TEST(OutputPacerTest, AStillScreenIsRefinedOnceAndThenOnlyKeptAlive) {
  auto turns = Simulate(k30Fps, {microseconds(5000)}, milliseconds(4000));
  EXPECT_EQ(Offsets(turns),
            (std::vector<Clock::duration>{milliseconds(5), milliseconds(155), milliseconds(1155),
                                          milliseconds(2155), milliseconds(3155)}));
  ASSERT_EQ(turns.size(), 5u);
  EXPECT_TRUE(turns[0].fresh);
  EXPECT_TRUE(turns[1].refine);
  for (size_t i = 1; i < turns.size(); ++i) EXPECT_FALSE(turns[i].fresh);
  for (size_t i = 2; i < turns.size(); ++i) EXPECT_FALSE(turns[i].refine);
}

// Bursts of frames with pauses between them. Each pause longer than the refinement's delay gets
// exactly one refinement, a moving screen none.
TEST(OutputPacerTest, EachStillPeriodGetsOneRefinement) {
  std::vector<microseconds> arrivals;
  for (int burst = 0; burst < 3; ++burst) {
    for (int i = 0; i < 5; ++i) arrivals.push_back(milliseconds(1200 * burst + 40 * i));
  }
  auto turns = Simulate(k30Fps, arrivals, milliseconds(3500));
  std::vector<Clock::duration> refined;
  for (const Turn& turn : turns) {
    if (turn.refine) refined.push_back(turn.at - turn.arrival);
    if (!turn.fresh && !turn.refine) ADD_FAILURE() << "a keep-alive within 1200 ms";
  }
  EXPECT_EQ(refined, std::vector<Clock::duration>(3, milliseconds(150)));
  EXPECT_EQ(turns.size(), 3u * 6);
}

// Typing: a key every 300 ms, each pause long enough for a refinement. They keep a second apart;
// the one put off comes when its turn is due, and the last pause still gets its own.
TEST(OutputPacerTest, RefinementsKeepTheirSpacingAndNoneIsLost) {
  std::vector<microseconds> arrivals;
  for (int key = 0; key < 8; ++key) arrivals.push_back(milliseconds(300 * key));
  auto turns = Simulate(k30Fps, arrivals, milliseconds(4000));
  std::vector<Clock::duration> refinedAt;
  for (const Turn& turn : turns) {
    if (turn.refine) refinedAt.push_back(turn.at - t0);
  }
  // Keys at 0, 300, ..., 2100 ms: the first refinement 150 ms after the first key, the next a
  // second later, and the last 150 ms after the last key, as more than a second has passed.
  EXPECT_EQ(refinedAt, (std::vector<Clock::duration>{milliseconds(150), milliseconds(1150),
                                                      milliseconds(2250)}));
}

// However fast the source, encodes keep three quarters of an interval apart, and a second's
// worth of them (30 at 30 fps) spans 29 intervals at least.
TEST(OutputPacerTest, AFasterSourceCannotDriveTheOutputAboveItsRate) {
  auto turns = Simulate(k30Fps, Periodic(microseconds(4'000), 1000), milliseconds(4000));
  for (size_t i = 1; i < turns.size(); ++i) {
    EXPECT_GE(turns[i].at - turns[i - 1].at, kLeastGap);
  }
  for (size_t i = 30; i < turns.size(); ++i) {
    EXPECT_GE(turns[i].at - turns[i - 30].at, k30Fps * 29) << "turn " << i;
  }
  EXPECT_GE(turns.size(), 4000u / 33 - 1);
}

TEST(OutputPacerTest, ASlowerSourceIsEncodedOnArrivalWithoutRepeats) {
  auto turns = Simulate(k30Fps, Periodic(milliseconds(50), 40), milliseconds(2000));
  EXPECT_EQ(turns.size(), 39u);  // every frame that arrived before the horizon
  for (const Turn& turn : turns) {
    EXPECT_TRUE(turn.fresh);
    EXPECT_EQ(turn.at, turn.arrival);
  }
}

// While still, a request is served at once instead of at the next keep-alive; right after an
// encode it waits only for the ceiling.
TEST(OutputPacerTest, AKeyFrameRequestIsServedAtOnceWithinTheCeiling) {
  auto turns = Simulate(k30Fps, {microseconds(0)}, milliseconds(1500),
                        {milliseconds(700), milliseconds(710)});
  EXPECT_EQ(Offsets(turns),
            (std::vector<Clock::duration>{milliseconds(0), milliseconds(150), milliseconds(700),
                                          milliseconds(700) + kLeastGap}));
}

}  // namespace
}  // namespace qv::rtc::internal

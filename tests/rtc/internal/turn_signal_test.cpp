// What wakes the output thread: a frame or a key-frame request wakes a turn the pacer would
// hold for an hour, and a stop wakes a waiting turn for good.
#include "rtc/internal/turn_signal.h"

#include <gtest/gtest.h>

#include <future>

namespace qv::rtc::internal {
namespace {

constexpr std::chrono::hours kHour{1};

// A pacer whose turns come only for a frame or a request: an hour between keep-alives.
OutputPacer Holding() {
  return OutputPacer(std::chrono::nanoseconds(1), {.refineAfter = kHour, .keepAlive = kHour},
                     OutputPacer::Clock::now());
}

TEST(TurnSignalTest, AFrameOrARequestWakesAWaitingTurnOnce) {
  for (bool keyFrame : {false, true}) {
    SCOPED_TRACE(keyFrame ? "key frame" : "frame");
    TurnSignal turns;
    OutputPacer pacer = Holding();
    auto waiting = std::async(std::launch::async, [&] { return turns.WaitForTurn(pacer); });
    keyFrame ? turns.KeyFrameWanted() : turns.FrameArrived();
    EXPECT_TRUE(waiting.get());
    // What woke that turn is spent: the next waits until the stop.
    auto next = std::async(std::launch::async, [&] { return turns.WaitForTurn(pacer); });
    turns.Stop();
    EXPECT_FALSE(next.get());
    EXPECT_TRUE(turns.Stopped());
  }
}

TEST(TurnSignalTest, AStopOutweighsAFrameWaiting) {
  TurnSignal turns;
  OutputPacer pacer = Holding();
  turns.FrameArrived();
  turns.Stop();
  EXPECT_FALSE(turns.WaitForTurn(pacer));
}

}  // namespace
}  // namespace qv::rtc::internal

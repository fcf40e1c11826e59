/*
 * Tests the state machine that merges the stack's own reports, the time since the last packet and
 * the closing call into one connection state and one ICE state. Each call returns only what it
 * changed, with an empty optional for a state that stayed as it was. Time comes in as arguments,
 * so the tests can cover a minute of silence without waiting.
 */
#include "rtc/webrtc/internal/connection_states.h"

#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using PC = PeerConnectionState;
using Ice = IceConnectionState;

// A connection that the stack reported connected at t0, checked with a made-up clock.
class ConnectionStatesTest : public ::testing::Test {
 protected:
  // The tests count on the first two limits: 5 s of silence disconnects and 30 s fails.
  ConnectionStatesTest() : states_(LivenessConfig{seconds(5), seconds(30), milliseconds(250)}) {
    states_.OnStackConnectionState(PC::kConnecting, t0_);
    states_.OnStackIceState(Ice::kChecking);
    states_.OnStackIceState(Ice::kConnected);
    states_.OnStackConnectionState(PC::kConnected, t0_);
  }

  // Ticks at `at` after t0 with the last packet seen `traffic` after t0.
  StateChanges Tick(milliseconds at, milliseconds traffic) {
    // Both offsets start at t0, so the silence is their difference: Tick(6000 ms, 5900 ms) means
    // 100 ms without a packet.
    return states_.OnTick(t0_ + at, t0_ + traffic);
  }

  const ConnectionStates::TimePoint t0_ = ConnectionStates::TimePoint(seconds(1000));
  ConnectionStates states_;
};

TEST_F(ConnectionStatesTest, FollowsTheStackUntilConnected) {
  // A separate object is needed because the fixture has already taken states_ to connected.
  ConnectionStates fresh(LivenessConfig{});
  StateChanges changes = fresh.OnStackConnectionState(PC::kConnecting, t0_);
  EXPECT_EQ(changes.connection, PC::kConnecting);
  EXPECT_EQ(changes.ice, std::nullopt);
  EXPECT_EQ(fresh.OnStackIceState(Ice::kChecking).ice, Ice::kChecking);
  // No traffic yet is no reason for alarm before the stack says connected.
  EXPECT_EQ(fresh.OnTick(t0_ + seconds(60), t0_).connection, std::nullopt);
  EXPECT_EQ(fresh.connection(), PC::kConnecting);
}

TEST_F(ConnectionStatesTest, SilenceDisconnectsAndTrafficReconnects) {
  // The limit is inclusive: 4999 ms of silence changes nothing, 5000 ms disconnects.
  EXPECT_EQ(Tick(milliseconds(4999), milliseconds(0)).connection, std::nullopt);
  StateChanges lost = Tick(milliseconds(5000), milliseconds(0));
  EXPECT_EQ(lost.connection, PC::kDisconnected);
  EXPECT_EQ(lost.ice, Ice::kDisconnected);
  // Still silent, but the change was already reported, so it is not reported again.
  EXPECT_EQ(Tick(milliseconds(5250), milliseconds(0)).connection, std::nullopt);

  // A packet 100 ms old is enough to reconnect both states, without a new report from the stack.
  StateChanges back = Tick(milliseconds(6000), milliseconds(5900));
  EXPECT_EQ(back.connection, PC::kConnected);
  EXPECT_EQ(back.ice, Ice::kConnected);
  EXPECT_EQ(states_.connection(), PC::kConnected);
}

TEST_F(ConnectionStatesTest, LongSilenceFailsForGood) {
  Tick(seconds(5), milliseconds(0));
  StateChanges failed = Tick(seconds(30), milliseconds(0));
  EXPECT_EQ(failed.connection, PC::kFailed);
  EXPECT_EQ(failed.ice, Ice::kFailed);
  // The packet is brand new, yet traffic cannot revive a failed connection; closing it still
  // changes the state.
  StateChanges late_traffic = Tick(seconds(31), seconds(31));
  EXPECT_EQ(late_traffic.connection, std::nullopt);
  EXPECT_EQ(states_.connection(), PC::kFailed);

  StateChanges closed = states_.OnClosed();
  EXPECT_EQ(closed.connection, PC::kClosed);
  EXPECT_EQ(closed.ice, Ice::kClosed);
}

TEST_F(ConnectionStatesTest, ClosedIsFinal) {
  EXPECT_EQ(states_.OnClosed().connection, PC::kClosed);
  // Closing twice is allowed, and the second call reports nothing.
  EXPECT_EQ(states_.OnClosed().connection, std::nullopt);
  EXPECT_EQ(states_.OnStackConnectionState(PC::kConnected, t0_).connection, std::nullopt);
  EXPECT_EQ(states_.OnStackIceState(Ice::kConnected).ice, std::nullopt);
  // A silence of 60 s is past both limits, so a connection that was still open would have changed
  // here.
  EXPECT_EQ(Tick(seconds(60), milliseconds(0)).connection, std::nullopt);
  EXPECT_EQ(states_.connection(), PC::kClosed);
  EXPECT_EQ(states_.ice(), Ice::kClosed);
}

TEST_F(ConnectionStatesTest, TheStacksOwnVerdictsCount) {
  EXPECT_EQ(states_.OnStackConnectionState(PC::kDisconnected, t0_).connection, PC::kDisconnected);
  EXPECT_EQ(states_.OnStackConnectionState(PC::kFailed, t0_).connection, PC::kFailed);
  // Failure is final for the stack's reports as well: a later connected is ignored.
  EXPECT_EQ(states_.OnStackConnectionState(PC::kConnected, t0_).connection, std::nullopt);
}

TEST_F(ConnectionStatesTest, ReconnectingRestartsTheSilenceClock) {
  states_.OnStackConnectionState(PC::kDisconnected, t0_ + seconds(1));
  states_.OnStackConnectionState(PC::kConnected, t0_ + seconds(20));
  // The last packet is 24 s old, but the silence counts from the reconnection at 20 s, which makes
  // it 4 s. One second later it reaches the 5 s limit.
  EXPECT_EQ(Tick(seconds(24), milliseconds(0)).connection, std::nullopt);
  EXPECT_EQ(Tick(seconds(25), milliseconds(0)).connection, PC::kDisconnected);
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

// The connection lifecycle against a fake connection, with a grace period of milliseconds: who
// is closed and given up when, and what a recovered or stopped lifecycle leaves alone.
#include "rtc/internal/lifecycle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "rtc/fakes.h"

namespace qv::rtc::internal {
namespace {

using webrtc::PeerConnectionState;

// Stands in for the session and counts what the lifecycle asks of it. Timers call in from another
// thread, so the counters are changed under signal.mu, and the two calls that tests wait for,
// currentState and connectionLost, also notify once the lock is released.
class FakeHost final : public SessionHost {
 public:
  PeerConnectionState currentState() override {
    PeerConnectionState now;
    {
      std::lock_guard lock(signal.mu);
      ++stateReads;
      now = state;
    }
    signal.Notify();
    return now;
  }
  void startStreamers(bool dataChannelSetup) override {
    std::lock_guard lock(signal.mu);
    starts.push_back(dataChannelSetup);
  }
  Status Close() override {
    std::lock_guard lock(signal.mu);
    ++closes;
    return {};
  }
  // Counted together with Close, so the expected closes hold whichever of the two the lifecycle
  // uses.
  void closeIfOpen() override { (void)Close(); }
  void connectionLost() override {
    {
      std::lock_guard lock(signal.mu);
      ++lost;
    }
    signal.Notify();
  }

  void SetState(PeerConnectionState next) {
    std::lock_guard lock(signal.mu);
    state = next;
  }

  fakes::Signal signal;
  PeerConnectionState state = PeerConnectionState::kNew;  // guarded by signal.mu
  int stateReads = 0;                                     // guarded by signal.mu
  int closes = 0;                                         // guarded by signal.mu
  int lost = 0;                                           // guarded by signal.mu
  std::vector<bool> starts;                               // guarded by signal.mu
};

class LifecycleTest : public ::testing::Test {
 protected:
  // Waits until the host was asked for its state n times (timers fire) or gave up n times.
  bool WaitStateReads(int n) {
    return host_.signal.WaitFor([&] { return host_.stateReads >= n; });
  }
  bool WaitLost(int n) {
    return host_.signal.WaitFor([&] { return host_.lost >= n; });
  }
  int Lost() {
    std::lock_guard lock(host_.signal.mu);
    return host_.lost;
  }
  int Closes() {
    std::lock_guard lock(host_.signal.mu);
    return host_.closes;
  }

  testing::LogCapture log_;
  FakeHost host_;
  ConnectionLifecycle lifecycle_{host_, std::chrono::milliseconds(20)};
};

TEST_F(LifecycleTest, ConnectedStartsTheStreamersWithTheSetUpDecision) {
  lifecycle_.OnConnectionState(PeerConnectionState::kConnecting, false);
  lifecycle_.OnConnectionState(PeerConnectionState::kConnected, true);
  EXPECT_THAT(host_.starts, ::testing::ElementsAre(true));
  EXPECT_TRUE(log_.Contains("📡 Connection state changed: connecting"));
  EXPECT_TRUE(log_.Contains("✓ WebRTC connection established"));
}

TEST_F(LifecycleTest, FailedClosesAndGivesUpAtOnce) {
  lifecycle_.OnConnectionState(PeerConnectionState::kFailed, false);
  ASSERT_TRUE(WaitLost(1));
  lifecycle_.Stop();
  EXPECT_EQ(Closes(), 1);
  EXPECT_EQ(Lost(), 1);
  const std::string text = log_.Text();
  EXPECT_LT(text.find("✗ Connection failed - closing"),
            text.find("🛑 Connection failed - invoking callback"));
}

TEST_F(LifecycleTest, StillDisconnectedAfterTheGracePeriodClosesAndGivesUpOnce) {
  host_.SetState(PeerConnectionState::kDisconnected);
  lifecycle_.OnConnectionState(PeerConnectionState::kDisconnected, false);
  ASSERT_TRUE(WaitLost(1));
  lifecycle_.Stop();
  EXPECT_EQ(Closes(), 1);
  EXPECT_EQ(Lost(), 1);
  EXPECT_TRUE(log_.Contains("⚠️ Connection still disconnected after 60s - closing"));
  EXPECT_TRUE(log_.Contains("🛑 Disconnect timeout - invoking callback"));
}

TEST_F(LifecycleTest, ARecoveredConnectionIsNotGivenUp) {
  lifecycle_.OnConnectionState(PeerConnectionState::kDisconnected, false);
  host_.SetState(PeerConnectionState::kConnected);
  lifecycle_.OnConnectionState(PeerConnectionState::kConnected, false);
  ASSERT_TRUE(WaitStateReads(1));
  lifecycle_.Stop();
  EXPECT_EQ(Closes(), 0);
  EXPECT_EQ(Lost(), 0);
  EXPECT_TRUE(log_.Contains("✓ Connection recovered after temporary disconnect"));
}

// A closed peer connection stays closed: the session's work stops at once, so a connection
// without a lost-connection callback does not keep encoding; giving up still waits.
TEST_F(LifecycleTest, ClosedStopsTheSessionAtOnceAndGivesUpAfterTheGracePeriod) {
  host_.SetState(PeerConnectionState::kClosed);
  lifecycle_.OnConnectionState(PeerConnectionState::kClosed, false);
  ASSERT_TRUE(WaitLost(1));
  lifecycle_.Stop();
  EXPECT_EQ(Closes(), 1);
  EXPECT_EQ(Lost(), 1);
  EXPECT_TRUE(log_.Contains("⚠️ Connection closed - waiting 60s for potential reconnect..."));
  EXPECT_TRUE(log_.Contains("🛑 Session closed timeout - invoking callback"));
}

TEST_F(LifecycleTest, StopCancelsTimersThatHaveNotFired) {
  ConnectionLifecycle slow{host_, std::chrono::hours(1)};
  host_.SetState(PeerConnectionState::kDisconnected);
  slow.OnConnectionState(PeerConnectionState::kDisconnected, false);
  slow.OnConnectionState(PeerConnectionState::kDisconnected, false);
  const size_t running = fakes::ThreadCount();
  slow.Stop();
  EXPECT_EQ(fakes::ThreadCount(), running - 1);
  slow.OnConnectionState(PeerConnectionState::kFailed, false);  // refused once stopped
  EXPECT_EQ(fakes::ThreadCount(), running - 1);
  EXPECT_EQ(Lost(), 0);
  EXPECT_EQ(Closes(), 0);
}

TEST_F(LifecycleTest, OnlyAFailedIceStateIsLogged) {
  lifecycle_.OnIceState(webrtc::IceConnectionState::kDisconnected);
  EXPECT_FALSE(log_.Contains("ICE"));
  lifecycle_.OnIceState(webrtc::IceConnectionState::kFailed);
  EXPECT_TRUE(log_.Contains("✗ ICE Failed"));
}

// An answered offer that no browser follows must not hold its peer connection for ever.
TEST_F(LifecycleTest, NeverConnectedInTimeClosesAndGivesUp) {
  lifecycle_.ExpectConnectedWithin(std::chrono::milliseconds(5));
  lifecycle_.OnConnectionState(PeerConnectionState::kConnecting, false);
  ASSERT_TRUE(WaitLost(1));
  EXPECT_EQ(Closes(), 1);
  EXPECT_TRUE(log_.Contains("⚠️ Connection not established in time - closing\n"));
  EXPECT_TRUE(log_.Contains("🛑 Connect timeout - invoking callback\n"));
}

TEST_F(LifecycleTest, AConnectionThatConnectedInTimeIsLeftAlone) {
  // Connected before the deadline is armed: with the deadline first, a slow machine could let
  // its 5 ms pass before the test reports the connection.
  lifecycle_.OnConnectionState(PeerConnectionState::kConnected, false);
  host_.SetState(PeerConnectionState::kConnected);
  lifecycle_.ExpectConnectedWithin(std::chrono::milliseconds(5));
  // The disconnect timer fires after the connect timer (20 ms against 5): once it has read
  // the state, the connect timer has had its turn.
  lifecycle_.OnConnectionState(PeerConnectionState::kDisconnected, false);
  ASSERT_TRUE(WaitStateReads(1));
  EXPECT_EQ(Lost(), 0);
  EXPECT_EQ(Closes(), 0);
  EXPECT_FALSE(log_.Contains("Connect timeout"));
}

}  // namespace
}  // namespace qv::rtc::internal

#include "app/session_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/log_capture.h"

namespace qv::app {
namespace {

using nlohmann::json;

// Waits (with a deadline) for a condition that another thread makes true.
template <class Pred>
bool Eventually(Pred pred) {
  // Waits at least 1000 times 5 ms, about five seconds, before giving up.
  for (int i = 0; i < 1000 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The condition is evaluated once more, so a change during the last sleep still counts. It
  // therefore runs again after a success and must be repeatable.
  return pred();
}

// Stands in for a connection: it derives the answer from the offer text, so "v=0" gives
// "answer-to-v=0", or refuses each offer when built to fail. The session id it was given stays
// public for the tests to read.
class FakeConnection final : public rtc::RemoteScreenConnection {
 public:
  explicit FakeConnection(bool fail_offer) : fail_offer_(fail_offer) {}
  Status Close() override { return {}; }
  Result<std::string> ProcessOffer(const std::string& offer) override {
    if (fail_offer_) return Fail("bad offer");
    return "answer-to-" + offer;
  }
  void SetOnConnectionLost(std::function<void()> callback) override { lost_ = std::move(callback); }
  void SetSessionID(const std::string& id) override { session_id = id; }
  bool Ended() override { return false; }

  // Runs the callback on the caller's thread. It must have been set before, since calling an empty
  // std::function throws.
  void Lose() { lost_(); }
  std::string session_id;

 private:
  bool fail_offer_;
  std::function<void()> lost_;
};

class FakeService final : public rtc::Service {
 public:
  Result<std::unique_ptr<rtc::RemoteScreenConnection>> CreateRemoteScreenConnectionWithProfile(
      int screen, int fps, const std::string& profile) override {
    // These values must match Config() below; the checks run for each connection, whichever test
    // asks for it.
    EXPECT_EQ(screen, 0);
    EXPECT_EQ(fps, 24);
    EXPECT_EQ(profile, "video");
    // A refusal returns before anything is recorded, so made lists only connections that were
    // handed out.
    if (refuse) return Fail("no screens");
    auto connection = std::make_unique<FakeConnection>(fail_offers);
    std::lock_guard lock(mu);
    // The caller receives ownership and made keeps a bare pointer, valid only while the controller
    // holds the connection.
    made.push_back(connection.get());
    return connection;
  }

  std::mutex mu;
  std::vector<FakeConnection*> made;
  bool refuse = false;
  bool fail_offers = false;
};

// Records messages instead of sending them. Connect fails on purpose, and the connected state is a
// separate switch that the tests set. The mutex covers sent because the controller may send from
// its own thread.
class FakeLink final : public signaling::Link {
 public:
  Status Connect() override { return Fail("dial tcp: connection refused"); }
  bool IsConnected() const override { return up; }
  // Accepts messages even while up is false, so an empty list proves that the controller looked at
  // IsConnected itself.
  Status Send(const json& message) override {
    std::lock_guard lock(mu);
    sent.push_back(message);
    return {};
  }
  std::vector<json> Sent() {
    std::lock_guard lock(mu);
    // Returns a copy made under the lock, which the test can examine while other messages arrive.
    return sent;
  }

  // Atomic because a test flips it while a controller's thread may be polling it.
  std::atomic<bool> up{true};
  std::mutex mu;
  std::vector<json> sent;
};

class SessionControllerTest : public ::testing::Test {
 protected:
  // Five attempts 1 ms apart let the give-up path finish quickly. The exit callback captures the
  // fixture, so a controller must not outlive it; the tests keep theirs as locals.
  SessionControllerConfig Config() {
    return {.profile = "video",
            .fps = 24,
            .session_id = "agent-session",
            .agent_id = "agent-7",
            .answer_attempts = 5,
            .answer_interval = std::chrono::milliseconds(1),
            .exit_process = [this](int status) { exits.push_back(status); }};
  }

  testing::LogCapture log;
  FakeService service;
  FakeLink link;
  std::vector<int> exits;  // only ever written on the test's thread
};

json Offer(const json& extra = json::object()) {
  json offer = {{"type", "webrtc-offer"}, {"sdp", "v=0"}};
  // Members of extra are added to the basic offer and would replace type or sdp if they had the
  // same key.
  offer.update(extra);
  return offer;
}

// The signaling server routes an answer by the "offer_id" it gave the offer.
TEST_F(SessionControllerTest, AnswersCarryTheOffersSessionIdAndOfferId) {
  struct Case {
    json offer;
    std::string audio_session;
    bool answer_has_session;
    bool answer_has_offer_id;
  } cases[] = {
      {Offer({{"session_id", "agent-session"}, {"offer_id", "17"}}), "agent-session", true, true},
      {Offer(), "agent-session", false, false},
      {Offer({{"session_id", 5}, {"offer_id", 17}}), "agent-session", false, false},
  };
  for (const Case& c : cases) {
    FakeLink sink;
    SessionController controller(Config(), service, sink);
    controller.handleSignalingMessage(c.offer);
    ASSERT_TRUE(Eventually([&] { return sink.Sent().size() == 1; })) << c.offer;
    json answer = sink.Sent()[0];
    EXPECT_EQ(answer["type"], "webrtc-answer");
    EXPECT_EQ(answer["agent_id"], "agent-7");
    EXPECT_EQ(answer["sdp"], "answer-to-v=0");
    EXPECT_EQ(answer.contains("session_id"), c.answer_has_session) << answer;
    if (c.answer_has_session) {
      EXPECT_EQ(answer["session_id"], c.offer["session_id"]);
    }
    EXPECT_EQ(answer.contains("offer_id"), c.answer_has_offer_id) << answer;
    if (c.answer_has_offer_id) {
      EXPECT_EQ(answer["offer_id"], c.offer["offer_id"]);
    }
    EXPECT_EQ(service.made.back()->session_id, c.audio_session);
  }
  EXPECT_TRUE(log.Contains("✓ Received WebRTC offer, creating answer...\n"));
  EXPECT_TRUE(log.Contains("  Session ID: agent-session\n"));
  EXPECT_TRUE(log.Contains("✓ Creating connection - Profile: video, FPS: 24\n"));
  EXPECT_TRUE(log.Contains("✓ WebRTC answer sent via Signaling!\n"));
}

TEST_F(SessionControllerTest, OffersThatCannotBeAnsweredGetAFailureReplyAtOnce) {
  struct Case {
    const char* what;
    bool refuse, fail_offers;
    json offer;
    const char* error;
    bool reaches_service;
  } cases[] = {
      {"no connection", true, false, Offer({{"session_id", "agent-session"}, {"offer_id", "1"}}),
       "ERROR: no screens", true},
      {"bad offer", false, true, Offer({{"session_id", "agent-session"}, {"offer_id", "2"}}),
       "ERROR: bad offer", true},
      {"unsafe session id", false, false,
       Offer({{"session_id", "../x\nforged"}, {"offer_id", "3"}}), "ERROR: ", false},
      // Another desk's session on this host: its audio ring must not reach this viewer.
      {"another session", false, false, Offer({{"session_id", "other-desk"}, {"offer_id", "4"}}),
       "ERROR: session_id does not name this agent's session", false},
  };
  for (const Case& c : cases) {
    service.refuse = c.refuse;
    service.fail_offers = c.fail_offers;
    const size_t made_before = service.made.size();
    FakeLink sink;
    SessionController controller(Config(), service, sink);
    controller.handleSignalingMessage(c.offer);
    auto sent = sink.Sent();  // no waiting: the reply is sent on the calling thread
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0]["type"], "webrtc-answer");
    EXPECT_TRUE(sent[0]["sdp"].get<std::string>().starts_with(c.error)) << sent[0];
    EXPECT_EQ(sent[0]["session_id"], c.offer["session_id"]);
    EXPECT_EQ(sent[0]["offer_id"], c.offer["offer_id"]);
    if (!c.reaches_service) {
      EXPECT_EQ(service.made.size(), made_before) << c.what;
    }
  }
  EXPECT_FALSE(log.Contains("forged")) << log.Text();
  EXPECT_TRUE(log.Contains("✗ Failed to create connection: no screens\n"));
  EXPECT_TRUE(log.Contains("✗ Failed to process offer: bad offer\n"));
}

TEST_F(SessionControllerTest, FailureReplyIsDroppedWhileSignalingIsDown) {
  service.fail_offers = true;
  // The fake would record a message even now, so the empty list shows that the controller dropped
  // the reply and did not queue a send.
  link.up = false;
  SessionController controller(Config(), service, link);
  controller.handleSignalingMessage(Offer());
  EXPECT_TRUE(link.Sent().empty());
}

TEST_F(SessionControllerTest, OffersWithoutATextSdpAreOnlyLogged) {
  SessionController controller(Config(), service, link);
  // One offer lacks sdp and the other has a number there; both must stop before a connection is
  // requested.
  for (const json& offer :
       {json{{"type", "webrtc-offer"}}, json{{"type", "webrtc-offer"}, {"sdp", 12}}}) {
    controller.handleSignalingMessage(offer);
  }
  EXPECT_TRUE(service.made.empty());
  EXPECT_TRUE(link.Sent().empty());
  EXPECT_TRUE(log.Contains("✗ Invalid SDP in offer\n"));
}

TEST_F(SessionControllerTest, OtherMessagesAreOnlyLogged) {
  SessionController controller(Config(), service, link);
  controller.handleSignalingMessage({{"type", "ping"}});
  controller.handleSignalingMessage({{"type", "ice-candidate"}, {"candidate", "x"}});
  controller.handleSignalingMessage({{"type", "request-session"}});
  controller.handleSignalingMessage({{"type", 7}});
  EXPECT_TRUE(service.made.empty());
  EXPECT_TRUE(link.Sent().empty());
  EXPECT_TRUE(log.Contains("← Signaling: ping (full message keys: [type])\n"));
  // The keys come out sorted, because nlohmann's json keeps objects in key order, although type
  // was given first.
  EXPECT_TRUE(log.Contains("← Signaling: ice-candidate (full message keys: [candidate type])\n"));
  EXPECT_TRUE(log.Contains("✓ Received ICE candidate\n"));
  EXPECT_TRUE(log.Contains("✓ Session requested\n"));
  EXPECT_TRUE(log.Contains("💡 Waiting for browser to send offer...\n"));
  // A type that is not text is logged as an empty name, hence the two spaces after the colon.
  EXPECT_TRUE(log.Contains("← Signaling:  (full message keys: [type])\n"));
}

TEST_F(SessionControllerTest, OnlyTheCurrentConnectionEndsTheProcess) {
  SessionController controller(Config(), service, link);
  controller.handleSignalingMessage(Offer());
  controller.handleSignalingMessage(Offer());
  // No waiting is needed: the connection is made before handleSignalingMessage returns.
  ASSERT_EQ(service.made.size(), 2u);

  // The test uses the replaced connection through its bare pointer, so the controller must keep it
  // alive after the second offer.
  service.made[0]->Lose();
  EXPECT_TRUE(exits.empty());
  EXPECT_TRUE(
      log.Contains("⚠️ Old connection failed, but a new one is active. Ignoring exit "
                   "request.\n"));
  service.made[1]->Lose();
  // Exactly one exit, with status 0: the loss of the old connection must have added nothing.
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(
      log.Contains("🛑 Current connection failed permanently. Exiting process so Agent "
                   "can restart it.\n"));
}

TEST_F(SessionControllerTest, AnswerWaitsForSignalingThenGivesUp) {
  // With the link down, the answer is tried five times at 1 ms intervals and then abandoned.
  link.up = false;
  {
    SessionController controller(Config(), service, link);
    controller.StartInitialOffer("v=0");
    ASSERT_TRUE(Eventually([&] {
      return log.Contains("❌ Timed out waiting for signaling connection to send answer.\n");
    }));
  }
  EXPECT_TRUE(link.Sent().empty());

  SessionControllerConfig patient = Config();
  // A thousand attempts leave about a second in which the link can come up; the five from Config()
  // could run out before the test raises it.
  patient.answer_attempts = 1000;
  SessionController controller(patient, service, link);
  controller.StartInitialOffer("v=0");
  ASSERT_TRUE(Eventually([&] { return log.Contains("✓ WebRTC answer generated"); }));
  link.up = true;
  ASSERT_TRUE(Eventually([&] { return link.Sent().size() == 1; }));
  // The offer file's answer always names the agent's own session.
  EXPECT_EQ(link.Sent()[0]["session_id"], "agent-session");
}

TEST_F(SessionControllerTest, FailedSignalingConnectionLeavesTheAgentRunning) {
  {
    SessionController controller(Config(), service, link);
    controller.StartSignalingConnection();
  }  // joins the connection task
  // The task has ended by now, so the log can be read directly without polling.
  EXPECT_TRUE(log.Contains("Connecting to signaling server (Async)...\n"));
  EXPECT_TRUE(
      log.Contains("⚠️  Failed to connect to signaling server: dial tcp: connection "
                   "refused\n"));
  EXPECT_TRUE(log.Contains("⚠️  Continuing without signaling...\n"));
  EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace qv::app

#include "qvsignal/relay.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qvsignal/credentials.h"

namespace qv::signal_server {
namespace {

using nlohmann::json;

constexpr char kSecret[] = "sixteen bytes or more";

// A link as the relay sees it: what it was sent, and whether the relay closed it. Like a real
// link it takes nothing more once closing.
class FakePeer : public Peer {
 public:
  void Send(std::string text) override {
    if (!closed) received.push_back(json::parse(text));
  }
  void Close() override { closed = true; }

  std::vector<json> received;
  bool closed = false;
  bool reported = false;  // the relay has heard of the close
};

// One thing that happens to the relay: a link opens, says something or ends, or the ping timer
// fires.
struct Step {
  enum Kind { kOpen, kSay, kEnd, kPing, kFromCluster, kRefresh, kVanish } kind;
  std::string who;
  Role role = Role::kViewer;
  std::string agent_id{};  // kOpen: the id the admission opened
  json message = nullptr;  // kSay; a string is sent as raw text
};

Step OpenViewer(std::string who, std::string agent_id) {
  return {Step::kOpen, std::move(who), Role::kViewer, std::move(agent_id)};
}
Step OpenAgent(std::string who, std::string agent_id) {
  return {Step::kOpen, std::move(who), Role::kAgent, std::move(agent_id)};
}
Step Say(std::string who, json message) { return {Step::kSay, std::move(who), {}, {}, message}; }
Step End(std::string who) { return {Step::kEnd, std::move(who)}; }
Step Ping() { return {Step::kPing, ""}; }
// Another replica says something; the replicas' refresh comes; an agent elsewhere vanishes
// (its replica died and its presence ran out).
Step FromCluster(json message) { return {Step::kFromCluster, "", {}, {}, message}; }
Step Refresh() { return {Step::kRefresh, ""}; }
Step Vanish(std::string agent_id) { return {Step::kVanish, "", {}, std::move(agent_id)}; }

json Register(const std::string& id) {
  return {{"type", "register"}, {"agent_id", id}, {"token", AgentCredential(kSecret, id)}};
}
// An agent link opened under id that registers at once.
std::vector<Step> Registered(const std::string& who, const std::string& id) {
  return {OpenAgent(who, id), Say(who, Register(id))};
}
json Ready(const std::string& id) { return {{"type", "agent-ready"}, {"agent_id", id}}; }
json Gone(const std::string& id) { return {{"type", "agent-gone"}, {"agent_id", id}}; }
json Offer(const std::string& sdp, const std::string& session = "") {
  json offer = {{"type", "webrtc-offer"}, {"sdp", sdp}};
  if (!session.empty()) offer["session_id"] = session;
  return offer;
}
// The offer as the agent receives it: with the relay's id for it.
json Relayed(const std::string& sdp, const std::string& offer_id, const std::string& session = "") {
  json offer = Offer(sdp, session);
  offer["offer_id"] = offer_id;
  return offer;
}
json Answer(const std::string& id, const std::string& sdp, const json& offer_id = nullptr,
            const std::string& session = "") {
  json answer = {{"type", "webrtc-answer"}, {"agent_id", id}, {"sdp", sdp}};
  if (!offer_id.is_null()) answer["offer_id"] = offer_id;
  if (!session.empty()) answer["session_id"] = session;
  return answer;
}
json Failure(const std::string& id, const std::string& why) { return Answer(id, "ERROR: " + why); }
json IceServers() {
  return {{"type", "ice-servers"}, {"iceServers", {{{"urls", {"stun:s.example:3478"}}}}}};
}

struct Row {
  const char* name;
  std::vector<Step> steps;
  // Everything each link received, in order; a link not named received nothing.
  std::map<std::string, std::vector<json>> received;
  std::set<std::string> closed{};  // the links the relay closed
  int offers_per_minute = 30;
  IceSettings ice = {};
  // With other replicas: the agents they hold, and all that the relay asked of them, in order.
  bool replicas = false;
  std::set<std::string> held_elsewhere{};
  std::vector<json> to_cluster{};
};

// The other replicas, answering at once: an agent is reachable while it is held elsewhere.
class FakeCluster : public Cluster {
 public:
  explicit FakeCluster(std::set<std::string> held) : held_(std::move(held)) {}

  const std::string& replica() const override { return replica_; }
  void Hold(const std::string& id) override { said.push_back({{"hold", id}}); }
  void Release(const std::string& id, bool announce) override {
    said.push_back({{"release", id}, {"announce", announce}});
  }
  void ToAgent(const std::string& id, const json& message,
               std::function<void(bool)> done) override {
    said.push_back({{"to-agent", id}, {"message", message}});
    done(held_.contains(id));
  }
  void ToReplica(const std::string& replica, const json& message) override {
    said.push_back({{"to-replica", replica}, {"message", message}});
  }
  void Held(const std::string& id, std::function<void(std::optional<bool>)> done) override {
    done(held_.contains(id));
  }
  void SetIdle(const std::string&, const std::string&, bool) override {}
  void Forget(const std::string&, const std::string&) override {}
  void Claim(const std::string&, std::function<void(std::optional<std::string>)> done) override {
    done(std::nullopt);
  }
  void Count(const std::string&, std::function<void(std::optional<PoolCount>)> done) override {
    done(std::nullopt);
  }

  void Vanish(const std::string& id) { held_.erase(id); }
  std::vector<json> said;

 private:
  const std::string replica_ = "r1";
  std::set<std::string> held_;
};

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Plays the steps against a fresh relay; a link the relay closed is reported closed after the
// step, as the server's link does once its close completes.
void Play(const Row& row, std::map<std::string, std::shared_ptr<FakePeer>>& peers,
          FakeCluster& cluster) {
  SignalMetrics metrics;
  Relay relay(kSecret, row.offers_per_minute, row.ice, metrics);
  if (row.replicas) relay.Attach(&cluster);
  for (const Step& step : row.steps) {
    switch (step.kind) {
      case Step::kOpen:
        peers[step.who] = std::make_shared<FakePeer>();
        relay.Opened(peers[step.who], {step.role, step.agent_id});
        break;
      case Step::kSay:
        relay.Received(*peers.at(step.who), step.message.is_string()
                                                ? step.message.get<std::string>()
                                                : step.message.dump());
        break;
      case Step::kEnd:
        peers.at(step.who)->reported = true;
        relay.Closed(*peers.at(step.who));
        break;
      case Step::kPing:
        relay.PingAgents();
        break;
      case Step::kFromCluster:
        relay.FromCluster(step.message);
        break;
      case Step::kRefresh:
        relay.Refresh();
        break;
      case Step::kVanish:
        cluster.Vanish(step.agent_id);
        break;
    }
    for (auto& [who, peer] : peers) {
      if (peer->closed && !peer->reported) {
        peer->reported = true;
        relay.Closed(*peer);
      }
    }
  }
}

const Row kRows[] = {
    {"viewers hear whether their agent is registered, at once and as it changes",
     Join({{OpenViewer("v1", "desk-1"), OpenViewer("v2", "desk-2")},
           Registered("a", "desk-1"),
           {OpenViewer("v3", "desk-1"), End("a")}}),
     {{"v1", {Gone("desk-1"), Ready("desk-1"), Gone("desk-1")}},
      {"v2", {Gone("desk-2")}},
      {"v3", {Ready("desk-1"), Gone("desk-1")}}}},

    {"an agent's first message must be a register under its own id with its credential",
     {OpenAgent("offers", "desk"), Say("offers", Offer("v=0\r\n")),
      OpenAgent("wrong-token", "desk"),
      Say("wrong-token", {{"type", "register"}, {"agent_id", "desk"}, {"token", "wrong"}}),
      OpenAgent("no-token", "desk"), Say("no-token", {{"type", "register"}, {"agent_id", "desk"}}),
      OpenAgent("empty-id", "desk"), Say("empty-id", Register("")), OpenAgent("other-id", "desk"),
      Say("other-id", {{"type", "register"},
                       {"agent_id", "desk2"},
                       {"token", AgentCredential(kSecret, "desk")}}),
      // Admitted as "other", it names "desk" with its own credential.
      OpenAgent("other", "other"),
      Say("other", {{"type", "register"},
                    {"agent_id", "desk"},
                    {"token", AgentCredential(kSecret, "other")}}),
      OpenViewer("v", "desk")},
     {{"v", {Gone("desk")}}},
     {"offers", "wrong-token", "no-token", "empty-id", "other-id", "other"}},

    {"a second registration under an id takes it over: the older link is closed, unannounced",
     Join({{OpenViewer("v", "desk")},
           Registered("old", "desk"),
           Registered("new", "desk"),
           {Say("v", Offer("v=0\r\n", "s")), Say("new", Answer("desk", "v=0 a\r\n", "1", "s"))}}),
     {{"v",
       {Gone("desk"), Ready("desk"), Ready("desk"), Answer("desk", "v=0 a\r\n", nullptr, "s")}},
      {"new", {Relayed("v=0\r\n", "1", "s")}}},
     {"old"}},

    {"a fresh agent takes over after the old one has gone",
     Join({{OpenViewer("v", "desk")},
           Registered("old", "desk"),
           {End("old")},
           Registered("fresh", "desk"),
           {Say("v", Offer("v=0 again\r\n", "s"))}}),
     {{"v", {Gone("desk"), Ready("desk"), Gone("desk"), Ready("desk")}},
      {"fresh", {Relayed("v=0 again\r\n", "1", "s")}}}},

    {"offers that reach no agent are answered by the relay",
     Join({{OpenViewer("v", "nobody"), Say("v", Offer("v=0\r\n", "s")),
            // An unregistered link under the id is no agent yet.
            OpenAgent("opening", "nobody"), Say("v", Offer("v=0\r\n"))},
           Registered("a", "nobody"),
           {Say("v", {{"type", "webrtc-offer"}, {"sdp", 12}}),
            Say("v", {{"type", "webrtc-offer"}})}}),
     {{"v",
       {Gone("nobody"), Failure("nobody", "the agent is not connected"),
        Failure("nobody", "the agent is not connected"), Ready("nobody"),
        Failure("nobody", "the offer has no SDP"), Failure("nobody", "the offer has no SDP")}}}},

    {"an answer goes only to the viewer whose newest offer it answers",
     Join(
         {{OpenViewer("a", "desk"), OpenViewer("b", "desk")},
          Registered("agent", "desk"),
          {Say("a", Offer("A1")), Say("b", Offer("B1", "sb")), Say("a", Offer("A2", "sa")),
           // B offered before A's newest offer; its answer still goes to B alone.
           Say("agent", Answer("desk", "to B1", "2", "sb")),
           // None of these may reach a viewer.
           Say("agent", Answer("desk", "no id")), Say("agent", Answer("desk", "unknown", "999999")),
           Say("agent", Answer("desk", "not a number", "x1")),
           Say("agent", Answer("desk", "a number", 2)),
           Say("agent", Answer("desk", "answered already", "2")),
           Say("agent", Answer("desk", "A replaced this offer with A2", "1")),
           // The agent's failure reply passes as it is.
           Say("agent", Answer("desk", "ERROR: no codec", "3", "sa")), Say("b", Offer("B2")),
           Say("agent", Answer("desk", "to B2", "4"))}}),
     {{"a", {Gone("desk"), Ready("desk"), Answer("desk", "ERROR: no codec", nullptr, "sa")}},
      {"b",
       {Gone("desk"), Ready("desk"), Answer("desk", "to B1", nullptr, "sb"),
        Answer("desk", "to B2")}},
      {"agent",
       {Relayed("A1", "1"), Relayed("B1", "2", "sb"), Relayed("A2", "3", "sa"),
        Relayed("B2", "4")}}}},

    {"an answer to a viewer that has left, or from an agent that has left, goes nowhere",
     Join({{OpenViewer("v", "desk"), OpenViewer("w", "desk")},
           Registered("agent", "desk"),
           {Say("v", Offer("V")), End("v"), Say("agent", Answer("desk", "to V", "1")),
            Say("w", Offer("W")), End("agent")}}),
     {{"v", {Gone("desk"), Ready("desk")}},
      {"w", {Gone("desk"), Ready("desk"), Gone("desk")}},
      {"agent", {Relayed("V", "1"), Relayed("W", "2")}}}},

    {"offers beyond the viewer's budget are refused by the relay",
     Join({{OpenViewer("v", "desk")},
           Registered("agent", "desk"),
           {Say("v", Offer("1")), Say("v", Offer("2")), Say("v", Offer("3")),
            Say("v", Offer("4"))}}),
     {{"v",
       {Gone("desk"), Ready("desk"), Failure("desk", "too many offers, try again later"),
        Failure("desk", "too many offers, try again later")}},
      {"agent", {Relayed("1", "1"), Relayed("2", "2")}}},
     {},
     /*offers_per_minute=*/2},

    {"viewers hear the ICE servers first at opening and before each agent-ready; agents never",
     Join({{OpenViewer("early", "desk")},
           Registered("agent", "desk"),
           {OpenViewer("late", "desk"), End("agent")},
           Registered("again", "desk")}),
     {{"early",
       {IceServers(), Gone("desk"), IceServers(), Ready("desk"), Gone("desk"), IceServers(),
        Ready("desk")}},
      {"late", {IceServers(), Ready("desk"), Gone("desk"), IceServers(), Ready("desk")}}},
     {},
     30,
     {.stun_urls = {"stun:s.example:3478"}}},

    {"unreadable and unknown messages are skipped",
     Join({{OpenViewer("v", "desk")},
           Registered("agent", "desk"),
           {Say("agent", "not json"), Say("v", "not json"), Say("agent", "[1,2]"),
            Say("v", "[1,2]"), Say("agent", "{\"type\":5}"), Say("v", "{\"type\":5}"),
            Say("agent", "null"), Say("v", "{\"type\":"),
            Say("v", {{"type", "hello\n✗ forged log line"}}), Say("agent", {{"type", "pong"}}),
            Say("v", Offer("v=0\r\n")), Say("agent", Answer("desk", "v=0 a\r\n", "1"))}}),
     {{"v", {Gone("desk"), Ready("desk"), Answer("desk", "v=0 a\r\n")}},
      {"agent", {Relayed("v=0\r\n", "1")}}}},

    {"pings go to registered agents alone",
     Join({{OpenViewer("v", "desk"), OpenAgent("opening", "other")},
           Registered("agent", "desk"),
           {Ping()}}),
     {{"v", {Gone("desk"), Ready("desk")}}, {"agent", {{{"type", "ping"}}}}}},
};

json RemoteOffer(const std::string& sdp, const std::string& offer_id) {
  return {{"kind", "offer"},
          {"agent_id", "desk"},
          {"offer_id", offer_id},
          {"replica", "r1"},
          {"sdp", sdp}};
}
json ToAgent(const json& message) { return {{"to-agent", "desk"}, {"message", message}}; }
json RemoteAnswer(const std::string& sdp, const std::string& offer_id) {
  return {{"kind", "answer"}, {"agent_id", "desk"}, {"offer_id", offer_id}, {"sdp", sdp}};
}
json Hold() { return {{"hold", "desk"}}; }
json Release(bool announce) { return {{"release", "desk"}, {"announce", announce}}; }

const Row kReplicaRows[] = {
    {"an offer for an agent elsewhere goes to its replica; the answer to the newest comes once",
     {OpenViewer("v", "desk"), Say("v", Offer("A")), Say("v", Offer("B")),
      FromCluster(RemoteAnswer("to A", "r1-1")), FromCluster(RemoteAnswer("to B", "r1-2")),
      FromCluster(RemoteAnswer("to B again", "r1-2")), FromCluster(RemoteAnswer("stray", "r2-2"))},
     {{"v", {Ready("desk"), Answer("desk", "to B")}}},
     {},
     30,
     {},
     true,
     {"desk"},
     {ToAgent(RemoteOffer("A", "r1-1")), ToAgent(RemoteOffer("B", "r1-2"))}},

    {"an offer that no replica heard is answered as for a missing agent",
     {OpenViewer("v", "desk"), Say("v", Offer("A"))},
     {{"v", {Gone("desk"), Failure("desk", "the agent is not connected")}}},
     {},
     30,
     {},
     true,
     {},
     {ToAgent(RemoteOffer("A", "r1-1"))}},

    {"an offer from another replica reaches the agent here; its answer goes back there",
     Join({Registered("a", "desk"),
           {FromCluster({{"kind", "offer"},
                         {"agent_id", "desk"},
                         {"offer_id", "r2-5"},
                         {"replica", "r2"},
                         {"sdp", "X"},
                         {"session_id", "s"}}),
            FromCluster({{"kind", "offer"},
                         {"agent_id", "elsewhere"},
                         {"offer_id", "r2-6"},
                         {"replica", "r2"},
                         {"sdp", "Y"}}),
            Say("a", Answer("desk", "to X", "r2-5", "s")),
            Say("a", Answer("desk", "again", "r2-5"))}}),
     {{"a", {Relayed("X", "r2-5", "s")}}},
     {},
     30,
     {},
     true,
     {},
     {Hold(),
      {{"to-replica", "r2"},
       {"message",
        {{"type", "webrtc-answer"},
         {"kind", "answer"},
         {"agent_id", "desk"},
         {"offer_id", "r2-5"},
         {"sdp", "to X"},
         {"session_id", "s"}}}}}},

    {"a registration on another replica closes the link here; its viewers hear it is ready",
     Join({{OpenViewer("v", "desk")},
           Registered("a", "desk"),
           {FromCluster({{"kind", "ready"}, {"agent_id", "desk"}, {"replica", "r2"}}),
            FromCluster({{"kind", "gone"}, {"agent_id", "desk"}, {"replica", "r2"}})}}),
     {{"v", {Gone("desk"), Ready("desk"), Ready("desk"), Gone("desk")}}},
     {"a"},
     30,
     {},
     true,
     {},
     {Hold(), Release(false)}},

    {"agents of a replica that died are gone once their presence ran out, and told so once",
     {OpenViewer("v", "desk"), Refresh(), Vanish("desk"), Refresh(), Refresh(),
      FromCluster({{"kind", "gone"}, {"agent_id", "desk"}, {"replica", "r2"}})},
     {{"v", {Ready("desk"), Gone("desk")}}},
     {},
     30,
     {},
     true,
     {"desk"}},

    {"an agent that leaves here is released and announced",
     Join({Registered("a", "desk"), {End("a")}}),
     {},
     {},
     30,
     {},
     true,
     {},
     {Hold(), Release(true)}},
};

void Check(const Row& row) {
  SCOPED_TRACE(row.name);
  std::map<std::string, std::shared_ptr<FakePeer>> peers;
  FakeCluster cluster(row.held_elsewhere);
  Play(row, peers, cluster);
  EXPECT_EQ(json(cluster.said), json(row.to_cluster));
  std::set<std::string> closed;
  for (const auto& [who, peer] : peers) {
    auto expected = row.received.find(who);
    EXPECT_EQ(json(peer->received),
              json(expected == row.received.end() ? std::vector<json>{} : expected->second))
        << who;
    if (peer->closed) closed.insert(who);
  }
  EXPECT_EQ(closed, row.closed);
}

TEST(RelayTest, FollowsItsRules) {
  for (const Row& row : kRows) Check(row);
}

TEST(RelayTest, FollowsItsRulesWithOtherReplicas) {
  for (const Row& row : kReplicaRows) Check(row);
}

// A pool on one replica, with the claim timeout's time passed in.
TEST(RelayPoolTest, AClaimedMemberIsIdleAgainOnlyAfterAFreshRegistrationOrTheTimeout) {
  struct Case {
    const char* name;
    bool offered;           // a viewer offered to the claimed member
    bool registered;        // the member registered afresh
    long long idle_before;  // idle members just before the timeout
    long long idle_after;   // and at it
  };
  const Case cases[] = {
      {"no viewer came", false, false, 0, 1},
      {"a viewer came", true, false, 0, 0},
      {"a fresh agent registered", true, true, 1, 1},
  };
  const Relay::Clock::time_point start{std::chrono::hours(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignalMetrics metrics;
    Relay relay(kSecret, 30, {}, metrics, std::chrono::seconds(120));
    auto open_member = [&] {
      auto member = std::make_shared<FakePeer>();
      relay.Opened(member, {Role::kAgent, "web-1", "web"});
      relay.Received(*member, json({{"type", "register"},
                                    {"agent_id", "web-1"},
                                    {"token", PoolCredential(kSecret, "web")}})
                                  .dump());
      return member;
    };
    auto member = open_member();
    ASSERT_FALSE(member->closed);
    auto viewer = std::make_shared<FakePeer>();
    relay.Opened(viewer, {Role::kViewer, "web-1"});
    auto claim = [&] {
      std::optional<std::string> claimed;
      relay.Claim("web", start, [&](std::optional<std::string> id) { claimed = std::move(id); });
      return claimed;
    };
    auto idle = [&] {
      long long count = -1;
      relay.Count("web", [&](std::optional<PoolCount> pool) { count = pool ? pool->idle : -1; });
      return count;
    };
    EXPECT_EQ(claim(), "web-1");
    EXPECT_EQ(claim(), std::nullopt);  // busy now
    if (c.offered) relay.Received(*viewer, Offer("v=0\r\n").dump());
    auto fresh = c.registered ? open_member() : nullptr;
    relay.ExpireClaims(start + std::chrono::seconds(119));
    EXPECT_EQ(idle(), c.idle_before);
    relay.ExpireClaims(start + std::chrono::seconds(120));
    EXPECT_EQ(idle(), c.idle_after);
  }
}

}  // namespace
}  // namespace qv::signal_server

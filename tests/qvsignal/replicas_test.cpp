// Several qvsignal processes sharing agents through a Redis of the test's own on loopback, and
// the pools' claim API.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/child_process.h"
#include "app/test_dir.h"
#include "qvsignal/credentials.h"
#include "qvsignal/test_client.h"

namespace qv::signal_server {
namespace {

namespace net = boost::asio;
namespace http = boost::beast::http;
using nlohmann::json;
using qv::testing::ChildProcess;
using qv::testing::WaitForFileText;
using testing::Credential;
using testing::Endpoint;
using testing::kSecret;
using testing::OpenAgent;
using testing::OpenViewer;
using testing::TestClient;
using testing::Ticket;

constexpr std::chrono::seconds kDeadline{20};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A port nobody listens on now (the kernel's pick, let go again).
uint16_t FreePort() {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// One HTTP request to the server's API: the status and the body read as JSON (null if not).
std::pair<unsigned, json> Call(uint16_t port, http::verb method, const std::string& target,
                               const std::string& credential) {
  net::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect({net::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> request(method, target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (!credential.empty()) request.set(http::field::authorization, "Bearer " + credential);
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::beast::error_code ec;
  http::read(stream, buffer, response, ec);
  if (ec) return {0, nullptr};
  return {response.result_int(), json::parse(response.body(), nullptr, false)};
}

// The text of GET /metrics on a metrics listener without a token.
std::string Scrape(uint16_t port) {
  net::io_context io;
  boost::beast::tcp_stream stream(io);
  stream.connect({net::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  boost::beast::error_code ec;
  http::read(stream, buffer, response, ec);
  return ec ? "" : response.body();
}

class RedisServer {
 public:
  RedisServer(const std::string& dir, uint16_t port, std::vector<std::string> extra = {})
      : dir_(dir), port_(port), extra_(std::move(extra)) {
    Start();
  }

  void Start() {
    ++starts_;
    log_ = dir_ + "/redis-" + std::to_string(starts_) + ".log";
    process_ = std::make_unique<ChildProcess>("/usr/bin/redis-server", Args(), log_);
    EXPECT_TRUE(WaitForFileText(log_, "Ready to accept connections", kDeadline));
  }
  void Stop() {
    process_->Signal(SIGKILL);
    process_->Wait();
    process_.reset();
  }
  uint16_t port() const { return port_; }

 private:
  std::vector<std::string> Args() const {
    std::vector<std::string> args = {
        "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save",
        "",       "--appendonly",        "no",     "--dir",     dir_};
    args.insert(args.end(), extra_.begin(), extra_.end());
    return args;
  }

  const std::string dir_;
  const uint16_t port_;
  const std::vector<std::string> extra_;
  int starts_ = 0;
  std::string log_;
  std::unique_ptr<ChildProcess> process_;
};

// One qvsignal process on a free loopback port.
class Replica {
 public:
  Replica(const std::string& log, std::vector<std::string> args) : log_(log) {
    process_ = std::make_unique<ChildProcess>(QVSIGNAL_PATH, args, log_);
    EXPECT_TRUE(WaitForFileText(log_, "(plain WebSocket)", kDeadline)) << ReadFile(log_);
    std::smatch match;
    std::string text = ReadFile(log_);
    if (std::regex_search(text, match, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) {
      endpoint_.port = static_cast<uint16_t>(std::stoi(match[1]));
    }
  }

  const Endpoint& endpoint() const { return endpoint_; }
  uint16_t port() const { return endpoint_.port; }
  bool WaitForLog(const std::string& text) { return WaitForFileText(log_, text, kDeadline); }
  // The port of its metrics listener, as it logged it; 0 without one.
  uint16_t MetricsPort() const {
    std::smatch match;
    std::string text = ReadFile(log_);
    if (!std::regex_search(text, match, std::regex("metrics on http://127\\.0\\.0\\.1:([0-9]+)")))
      return 0;
    return static_cast<uint16_t>(std::stoi(match[1]));
  }
  std::string Log() const { return ReadFile(log_); }
  void Kill() {
    process_->Signal(SIGKILL);
    process_->Wait();
  }

 private:
  const std::string log_;
  std::unique_ptr<ChildProcess> process_;
  Endpoint endpoint_;
};

json Offer(const std::string& sdp) { return {{"type", "webrtc-offer"}, {"sdp", sdp}}; }

json Answer(const std::string& agent_id, const json& offer, const std::string& sdp) {
  return {{"type", "webrtc-answer"},
          {"agent_id", agent_id},
          {"sdp", sdp},
          {"offer_id", offer["offer_id"]}};
}

json ViewerAnswer(const std::string& agent_id, const std::string& sdp) {
  return {{"type", "webrtc-answer"}, {"agent_id", agent_id}, {"sdp", sdp}};
}

class ReplicasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secret_file_ = dir_.Write("secret", std::string(kSecret) + "\n");
    redis_ = std::make_unique<RedisServer>(dir_.path(), FreePort());
  }

  std::unique_ptr<Replica> StartReplica(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {
        "--secret-file",  secret_file_, "--listen",
        "127.0.0.1:0",    "--redis",    "127.0.0.1:" + std::to_string(redis_->port()),
        "--presence-ttl", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto replica = std::make_unique<Replica>(
        dir_.path() + "/replica-" + std::to_string(++replicas_) + ".log", args);
    EXPECT_TRUE(replica->WaitForLog("✓ redis: connected to")) << replica->Log();
    return replica;
  }

  // Returns at once: a wrong password never connects.
  std::unique_ptr<Replica> StartReplicaWithPassword(const std::string& password) {
    const std::string file = dir_.Write("redis-password-" + std::to_string(replicas_), password);
    return std::make_unique<Replica>(
        dir_.path() + "/replica-" + std::to_string(++replicas_) + ".log",
        std::vector<std::string>{"--secret-file", secret_file_, "--listen", "127.0.0.1:0",
                                 "--redis", "127.0.0.1:" + std::to_string(redis_->port()),
                                 "--redis-password-file", file});
  }

  std::unique_ptr<TestClient> Viewer(Replica& replica, const std::string& agent_id,
                                     const char* first) {
    auto viewer = OpenViewer(replica.endpoint(), agent_id, Ticket(agent_id));
    EXPECT_TRUE(viewer && viewer->Next(first)) << first;
    return viewer;
  }

  // The viewer's offer reaches the agent, and the agent's answer the viewer, exactly once.
  void RoundTrip(TestClient& viewer, TestClient& agent, const std::string& agent_id,
                 const std::string& sdp) {
    ASSERT_TRUE(viewer.Send(Offer(sdp)));
    auto offer = agent.Next("webrtc-offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["sdp"], sdp);
    ASSERT_TRUE(agent.Send(Answer(agent_id, *offer, "answer to " + sdp)));
    EXPECT_EQ(viewer.Next("webrtc-answer"), ViewerAnswer(agent_id, "answer to " + sdp));
  }

  qv::testing::TestDir dir_;
  std::string secret_file_;
  std::unique_ptr<RedisServer> redis_;
  int replicas_ = 0;
};

TEST_F(ReplicasTest, RelaysOnOneReplicaAndAcrossTwoWithTheNewestOfferOnly) {
  auto a = StartReplica();
  auto b = StartReplica();
  auto far = Viewer(*b, "desk", "agent-gone");
  auto agent = OpenAgent(a->endpoint(), "desk", Credential("desk"));
  ASSERT_TRUE(agent);
  ASSERT_TRUE(far->Next("agent-ready"));
  auto near = Viewer(*a, "desk", "agent-ready");
  auto late = Viewer(*b, "desk", "agent-ready");  // told by asking Redis

  // Each answer comes once: the next answer each viewer reads is the one to its next offer.
  for (int round = 0; round < 2; ++round) {
    RoundTrip(*near, *agent, "desk", "near " + std::to_string(round));
    RoundTrip(*far, *agent, "desk", "far " + std::to_string(round));
  }
  // The offer ids of two replicas never meet.
  far->Send(Offer("first"));
  auto first = agent->Next("webrtc-offer");
  near->Send(Offer("near"));
  auto from_near = agent->Next("webrtc-offer");
  ASSERT_TRUE(first && from_near);
  EXPECT_NE((*first)["offer_id"], (*from_near)["offer_id"]);
  far->Send(Offer("second"));
  auto second = agent->Next("webrtc-offer");
  ASSERT_TRUE(second);
  // The far viewer waits for its newest offer alone: the older answer is dropped on its way.
  agent->Send(Answer("desk", *first, "stale"));
  agent->Send(Answer("desk", *second, "fresh"));
  EXPECT_EQ(far->Next("webrtc-answer"), ViewerAnswer("desk", "fresh"));
  agent->Send(Answer("desk", *from_near, "to near"));
  EXPECT_EQ(near->Next("webrtc-answer"), ViewerAnswer("desk", "to near"));

  agent.reset();
  EXPECT_TRUE(far->Next("agent-gone"));
  EXPECT_TRUE(late->Next("agent-gone"));
  EXPECT_TRUE(near->Next("agent-gone"));
  far->Send(Offer("nobody"));
  EXPECT_EQ(far->Next("webrtc-answer")->at("sdp"), "ERROR: the agent is not connected");
}

TEST_F(ReplicasTest, ARegistrationOnAnotherReplicaTakesTheIdOver) {
  auto a = StartReplica();
  auto b = StartReplica();
  auto viewer = Viewer(*a, "desk", "agent-gone");
  auto older = OpenAgent(a->endpoint(), "desk", Credential("desk"));
  ASSERT_TRUE(older && viewer->Next("agent-ready"));
  auto newer = OpenAgent(b->endpoint(), "desk", Credential("desk"));
  ASSERT_TRUE(newer);
  EXPECT_TRUE(older->WaitClosed());
  EXPECT_TRUE(viewer->Next("agent-ready"));
  RoundTrip(*viewer, *newer, "desk", "after the take-over");
}

TEST_F(ReplicasTest, AKilledReplicasAgentsAreGoneWithinSecondsAndComeBackElsewhere) {
  auto a = StartReplica();
  auto b = StartReplica();
  auto viewer = Viewer(*b, "desk", "agent-gone");
  auto agent = OpenAgent(a->endpoint(), "desk", Credential("desk"));
  ASSERT_TRUE(agent && viewer->Next("agent-ready"));
  a->Kill();
  // Within the presence's lifetime and one refresh (4 s); a read gives up after 10 s.
  EXPECT_TRUE(viewer->Next("agent-gone"));
  EXPECT_TRUE(agent->WaitClosed());
  auto again = OpenAgent(b->endpoint(), "desk", Credential("desk"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(viewer->Next("agent-ready"));
  RoundTrip(*viewer, *again, "desk", "on the other replica");
}

TEST_F(ReplicasTest, WithoutRedisLocalLinksGoOnAndItRecovers) {
  auto a = StartReplica();
  auto b = StartReplica();
  auto here = OpenAgent(a->endpoint(), "here", Credential("here"));
  auto there = OpenAgent(b->endpoint(), "there", Credential("there"));
  ASSERT_TRUE(here && there);
  auto viewer_here = Viewer(*a, "here", "agent-ready");
  auto viewer_there = Viewer(*a, "there", "agent-ready");

  redis_->Stop();
  ASSERT_TRUE(a->WaitForLog("redis: unreachable"));
  ASSERT_TRUE(b->WaitForLog("redis: unreachable"));
  for (int i = 0; i < 3; ++i) {
    RoundTrip(*viewer_here, *here, "here", "local " + std::to_string(i));
    viewer_there->Send(Offer("far away"));
    EXPECT_EQ(viewer_there->Next("webrtc-answer"),
              ViewerAnswer("there", "ERROR: the agent is not connected"));
  }
  EXPECT_EQ(CountOf(a->Log(), "redis: unreachable"), 1u) << a->Log();

  redis_->Start();
  ASSERT_TRUE(a->WaitForLog("✓ redis: reachable again"));
  ASSERT_TRUE(b->WaitForLog("✓ redis: reachable again"));
  RoundTrip(*viewer_there, *there, "there", "across again");
  RoundTrip(*viewer_here, *here, "here", "local again");
}

// Commands queued while the connection opens wait behind AUTH; a wrong password is an outage.
TEST_F(ReplicasTest, AuthenticatesWithThePasswordFile) {
  redis_->Stop();
  redis_ = std::make_unique<RedisServer>(dir_.path(), redis_->port(),
                                         std::vector<std::string>{"--requirepass", "s3cret pw"});
  auto wrong = StartReplicaWithPassword("not it");
  EXPECT_TRUE(wrong->WaitForLog("redis: unreachable")) << wrong->Log();
  EXPECT_NE(wrong->Log().find("AUTH refused"), std::string::npos) << wrong->Log();

  auto a = StartReplicaWithPassword("s3cret pw");
  auto b = StartReplicaWithPassword("s3cret pw");
  ASSERT_TRUE(a->WaitForLog("✓ redis: connected to") && b->WaitForLog("✓ redis: connected to"));
  auto agent = OpenAgent(a->endpoint(), "desk", Credential("desk"));
  ASSERT_TRUE(agent);
  auto viewer = Viewer(*b, "desk", "agent-ready");
  RoundTrip(*viewer, *agent, "desk", "with a password");
}

class PoolTest : public ReplicasTest {
 protected:
  std::unique_ptr<TestClient> Member(Replica& replica, const std::string& id) {
    auto [member, status] =
        TestClient::Open(replica.endpoint(), "/ws/agent?id=" + id,
                         {{"Authorization", "Bearer " + PoolCredential(kSecret, "web")}});
    EXPECT_TRUE(member) << status;
    if (member) {
      member->Send(
          {{"type", "register"}, {"agent_id", id}, {"token", PoolCredential(kSecret, "web")}});
    }
    return member;
  }

  std::pair<unsigned, json> Claim(Replica& replica) {
    return Call(replica.port(), http::verb::post, "/api/pools/web/claim",
                ClaimCredential(kSecret, "web"));
  }

  json Count(Replica& replica) {
    auto [status, body] =
        Call(replica.port(), http::verb::get, "/api/pools/web", ClaimCredential(kSecret, "web"));
    EXPECT_EQ(status, 200u);
    return body;
  }

  // Polls the count until it is as expected; false at the deadline.
  bool CountBecomes(Replica& replica, const json& expected) {
    auto until = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < until) {
      if (Count(replica) == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

// Polls the replica's metrics until they hold every line; text: the last scrape.
bool ScrapeHolds(Replica& replica, const std::vector<std::string>& lines, std::string& text) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    text = Scrape(replica.MetricsPort());
    if (std::all_of(lines.begin(), lines.end(),
                    [&text](const std::string& line) { return text.find(line) != text.npos; }))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

json Pool(int idle, int busy) { return {{"idle", idle}, {"busy", busy}}; }

TEST_F(PoolTest, ClaimsGiveEachIdleMemberOnceAcrossReplicas) {
  auto a = StartReplica();
  auto b = StartReplica();
  auto one = Member(*a, "web-7f9c-one");
  auto two = Member(*b, "web-7f9c-two");
  ASSERT_TRUE(CountBecomes(*a, Pool(2, 0)));

  auto claim_a = std::async(std::launch::async, [&] { return Claim(*a); });
  auto claim_b = std::async(std::launch::async, [&] { return Claim(*b); });
  auto [status_a, body_a] = claim_a.get();
  auto [status_b, body_b] = claim_b.get();
  ASSERT_EQ(status_a, 200u);
  ASSERT_EQ(status_b, 200u);
  EXPECT_NE(body_a["agent_id"], body_b["agent_id"]);
  EXPECT_EQ(Claim(*a), std::make_pair(503u, json({{"error", "no idle agent"}})));
  EXPECT_EQ(Count(*b), Pool(0, 2));

  // The ticket opens the claimed agent's viewer endpoint, on any replica.
  const std::string claimed = body_a["agent_id"];
  auto viewer = OpenViewer(b->endpoint(), claimed, body_a["ticket"]);
  ASSERT_TRUE(viewer && viewer->Next("agent-ready"));
  RoundTrip(*viewer, claimed == "web-7f9c-one" ? *one : *two, claimed, "claimed");

  // Its session over, the restart loop's fresh agent registers: idle again.
  auto fresh = Member(*a, "web-7f9c-one");
  EXPECT_TRUE(one->WaitClosed());
  EXPECT_TRUE(CountBecomes(*a, Pool(1, 1)));
  // A member that leaves is in neither set.
  two.reset();
  EXPECT_TRUE(CountBecomes(*b, Pool(1, 0)));
}

// Each replica's gauges are the cluster's counts, so an autoscaler may scrape any of them.
TEST_F(PoolTest, EveryReplicaGaugesTheWholePool) {
  auto a = StartReplica({"--metrics-listen", "127.0.0.1:0"});
  auto b = StartReplica({"--metrics-listen", "127.0.0.1:0"});
  ASSERT_NE(a->MetricsPort(), 0) << a->Log();
  ASSERT_NE(b->MetricsPort(), 0) << b->Log();
  auto one = Member(*a, "web-1");
  auto two = Member(*b, "web-2");
  ASSERT_TRUE(CountBecomes(*a, Pool(2, 0)));
  ASSERT_EQ(Claim(*a).first, 200u);
  const std::vector<std::string> lines = {"qvsignal_pool_idle_agents{pool=\"web\"} 1\n",
                                          "qvsignal_pool_busy_agents{pool=\"web\"} 1\n"};
  for (Replica* replica : {a.get(), b.get()}) {
    std::string text;
    EXPECT_TRUE(ScrapeHolds(*replica, lines, text)) << text;
  }
}

TEST_F(PoolTest, AClaimNoViewerCameForRunsOut) {
  auto a = StartReplica({"--claim-timeout", "1"});
  auto member = Member(*a, "web-1");
  ASSERT_TRUE(CountBecomes(*a, Pool(1, 0)));
  ASSERT_EQ(Claim(*a).first, 200u);
  EXPECT_TRUE(a->WaitForLog("no viewer came for agent \"web-1\": idle again"));
  EXPECT_TRUE(CountBecomes(*a, Pool(1, 0)));
}

TEST_F(PoolTest, RefusesWrongCredentialsPathsAndMembers) {
  auto a = StartReplica();
  struct Case {
    http::verb method;
    std::string target;
    std::string credential;
    unsigned status;
  };
  const Case cases[] = {
      {http::verb::post, "/api/pools/web/claim", "", 401},
      {http::verb::post, "/api/pools/web/claim", ClaimCredential(kSecret, "other"), 401},
      {http::verb::post, "/api/pools/web/claim", PoolCredential(kSecret, "web"), 401},
      {http::verb::get, "/api/pools/web/claim", ClaimCredential(kSecret, "web"), 405},
      {http::verb::get, "/api/elsewhere", ClaimCredential(kSecret, "web"), 404},
      {http::verb::get, "/api/pools/we%2Fb", ClaimCredential(kSecret, "web"), 404},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Call(a->port(), c.method, c.target, c.credential).first, c.status) << c.target;
  // The pool's credential opens its own members' ids alone.
  for (const std::string id : {"web", "web-", "webx-1", "other-1", "web-a/b"}) {
    auto [member, status] =
        TestClient::Open(a->endpoint(), "/ws/agent?id=" + id,
                         {{"Authorization", "Bearer " + PoolCredential(kSecret, "web")}});
    EXPECT_FALSE(member) << id;
    EXPECT_EQ(status, 401u) << id;
  }
}

// Without Redis, one replica keeps its pool itself.
TEST(PoolAloneTest, ClaimsAndCountsOnOneReplica) {
  qv::testing::TestDir dir;
  Replica alone(dir.path() + "/alone.log",
                {"--secret-file", dir.Write("secret", std::string(kSecret) + "\n"), "--listen",
                 "127.0.0.1:0"});
  auto [member, status] =
      TestClient::Open(alone.endpoint(), "/ws/agent?id=web-0",
                       {{"Authorization", "Bearer " + PoolCredential(kSecret, "web")}});
  ASSERT_TRUE(member);
  member->Send(
      {{"type", "register"}, {"agent_id", "web-0"}, {"token", PoolCredential(kSecret, "web")}});
  ASSERT_TRUE(alone.WaitForLog("agent \"web-0\" registered"));
  const std::string claim = ClaimCredential(kSecret, "web");
  auto [claimed, body] = Call(alone.port(), http::verb::post, "/api/pools/web/claim", claim);
  EXPECT_EQ(claimed, 200u);
  EXPECT_EQ(body["agent_id"], "web-0");
  EXPECT_TRUE(CheckTicket(kSecret, "web-0", body["ticket"].get<std::string>(),
                          std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()));
  EXPECT_EQ(Call(alone.port(), http::verb::post, "/api/pools/web/claim", claim).first, 503u);
  EXPECT_EQ(Call(alone.port(), http::verb::get, "/api/pools/web", claim).second, Pool(0, 1));
}

}  // namespace
}  // namespace qv::signal_server

#include "qvsignal/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/test_dir.h"
#include "common/turn_credential.h"
#include "qvsignal/credentials.h"
#include "qvsignal/test_cert.h"
#include "qvsignal/test_client.h"

namespace qv::signal_server {
namespace {

using nlohmann::json;
using testing::Credential;
using testing::Endpoint;
using testing::kSecret;
using testing::OpenAgent;
using testing::OpenViewer;
using testing::TestClient;
using testing::Ticket;

// Every case runs against a plain server and a TLS 1.3 one.
class SignalServerTest : public ::testing::TestWithParam<bool> {
 protected:
  // Twenty seconds between pings keeps them out of the tests that are not about them; those that
  // are start a second server with a short interval.
  void SetUp() override { server_ = StartServer(std::chrono::seconds(20)); }

  std::unique_ptr<Server> StartServer(std::chrono::milliseconds ping_interval,
                                      IceSettings ice = {}) {
    ServerOptions options;
    options.ice = std::move(ice);
    options.port = 0;
    options.secret = kSecret;
    options.ping_interval = ping_interval;
    if (GetParam()) {
      options.cert_file = cert_.cert_file;
      options.key_file = cert_.key_file;
    }
    auto server = Server::Start(options);
    EXPECT_TRUE(server) << server.error().message();
    endpoint_ = {(*server)->port(), GetParam() ? cert_.ca_file : ""};
    return std::move(*server);
  }

  // An agent registered under id, once a viewer of it has heard so.
  std::unique_ptr<TestClient> RegisteredAgent(const std::string& id, TestClient& viewer) {
    auto agent = OpenAgent(endpoint_, id, Credential(id));
    EXPECT_TRUE(agent && viewer.Next("agent-ready"));
    return agent;
  }

  std::unique_ptr<TestClient> Viewer(const std::string& agent_id) {
    auto viewer = OpenViewer(endpoint_, agent_id, Ticket(agent_id));
    EXPECT_TRUE(viewer);
    return viewer;
  }

  qv::testing::TestDir dir_;
  // Made from dir_, which therefore has to be declared before it.
  testing::TestCert cert_ = testing::MakeTestCert(dir_.path());
  std::unique_ptr<Server> server_;
  Endpoint endpoint_;
};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SignalServerTest, ::testing::Bool(),
                         [](const auto& test_info) { return test_info.param ? "Tls" : "Plain"; });

json Offer(const std::string& sdp, const std::string& session) {
  json offer = {{"type", "webrtc-offer"}, {"sdp", sdp}};
  // An offer without a session leaves the field out altogether instead of sending an empty one, so
  // comparing whole messages also shows whether the server added it.
  if (!session.empty()) offer["session_id"] = session;
  return offer;
}

json With(json message, const std::string& key, const json& value) {
  message[key] = value;
  return message;
}

// The agent's answer to an offer as it reached the agent: it names the offer's id again.
json Answer(const json& offer, const std::string& sdp) {
  json answer = {{"type", "webrtc-answer"}, {"agent_id", "desk"}, {"sdp", sdp}};
  if (offer.contains("offer_id")) answer["offer_id"] = offer["offer_id"];
  return answer;
}

// What a viewer reads until a message of that type, types included; empty when it never came.
std::vector<json> ReadUntil(TestClient& client, const std::string& type) {
  std::vector<json> messages;
  while (auto text = client.ReadText()) {
    messages.push_back(json::parse(*text));
    if (messages.back()["type"] == type) return messages;
  }
  return {};
}

TEST_P(SignalServerTest, ViewersGetTheIceServersWithFreshTimeLimitedCredentialsAndAgentsNot) {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  server_ = StartServer(seconds(20),
                        {.stun_urls = {"stun:s.example:3478"},
                         .turn_urls = {"turn:r.example:3478?transport=udp", "turns:r.example:5349"},
                         .turn_secret = "coturn-secret",
                         .turn_ttl = seconds(600)});
  auto seconds_now = [] {
    return std::chrono::duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  };
  // The relay's own check: the user name's expiry, and the password the secret makes of it.
  auto check_turn = [](const json& entry, int64_t earliest, int64_t latest) {
    EXPECT_EQ(entry["urls"], json({"turn:r.example:3478?transport=udp", "turns:r.example:5349"}));
    const std::string username = entry["username"];
    ASSERT_TRUE(username.ends_with(":desk")) << username;
    const int64_t expiry = std::stoll(username.substr(0, username.find(':')));
    EXPECT_GE(expiry, earliest + 600);
    EXPECT_LE(expiry, latest + 600);
    EXPECT_EQ(entry["credential"], HmacSha1Base64("coturn-secret", username));
  };

  const int64_t before = seconds_now();
  auto viewer = Viewer("desk");
  std::vector<json> opening = ReadUntil(*viewer, "agent-gone");
  const int64_t after = seconds_now();
  ASSERT_EQ(opening.size(), 2u);
  ASSERT_EQ(opening[0]["type"], "ice-servers");
  ASSERT_EQ(opening[0]["iceServers"].size(), 2u);
  EXPECT_EQ(opening[0]["iceServers"][0], json({{"urls", {"stun:s.example:3478"}}}));
  check_turn(opening[0]["iceServers"][1], before, after);

  // Each registration is a fresh session to come: it brings its own list first.
  auto agent = OpenAgent(endpoint_, "desk", Credential("desk"));
  ASSERT_TRUE(agent);
  std::vector<json> ready = ReadUntil(*viewer, "agent-ready");
  ASSERT_EQ(ready.size(), 2u);
  ASSERT_EQ(ready[0]["type"], "ice-servers");
  check_turn(ready[0]["iceServers"][1], before, seconds_now());

  viewer->Send(Offer("v=0\r\n", "s"));
  std::vector<json> to_agent = ReadUntil(*agent, "webrtc-offer");
  std::erase_if(to_agent, [](const json& m) { return m["type"] == "ping"; });
  ASSERT_EQ(to_agent.size(), 1u) << json(to_agent);
  EXPECT_EQ(to_agent[0]["type"], "webrtc-offer");
}

TEST_P(SignalServerTest, ViewersGetStaticCredentialsAsTheyAreOrNoListAtAll) {
  struct Case {
    IceSettings ice;
    json first;  // the viewer's first message
  };
  const Case cases[] = {
      {{}, {{"type", "agent-gone"}, {"agent_id", "desk"}}},
      {{.stun_urls = {"stun:a.example", "stun:b.example:19302"}},
       {{"type", "ice-servers"},
        {"iceServers", {{{"urls", {"stun:a.example", "stun:b.example:19302"}}}}}}},
      {{.turn_urls = {"turn:198.18.0.3:3478"},
        .turn_username = "quorvex",
        .turn_password = "p@ss:w/rd"},
       {{"type", "ice-servers"},
        {"iceServers",
         {{{"urls", {"turn:198.18.0.3:3478"}},
           {"username", "quorvex"},
           {"credential", "p@ss:w/rd"}}}}}},
  };
  for (const Case& c : cases) {
    server_ = StartServer(std::chrono::seconds(20), c.ice);
    auto viewer = Viewer("desk");
    auto text = viewer->ReadText();
    ASSERT_TRUE(text);
    EXPECT_EQ(json::parse(*text), c.first);
  }
}

TEST_P(SignalServerTest, RefusesWrongCredentialsWith401AndGoesOn) {
  struct Case {
    std::string target;
    std::map<std::string, std::string> headers;
    unsigned status;
  };
  const Case cases[] = {
      // A page's ticket is no agent credential, nor is another agent's credential.
      {"/ws/agent?id=a", {{"Authorization", "Bearer " + Ticket("a")}}, 401},
      {"/ws/agent?id=a", {{"Authorization", "Bearer " + Credential("b")}}, 401},
      {"/ws/agent?id=a&token=" + Credential("a"), {}, 401},
      // A ticket opens the one agent it names, and only until it expires.
      {"/ws/viewer?agent=a&ticket=" + Ticket("b"), {}, 401},
      {"/ws/viewer?agent=a&ticket=" + Ticket("a", -1), {}, 401},
      {"/ws/viewer?agent=a&ticket=" + Credential("a"), {}, 401},
      {"/ws/elsewhere", {{"Authorization", "Bearer " + Credential("a")}}, 404},
  };
  for (const Case& c : cases) {
    auto [client, status] = TestClient::Open(endpoint_, c.target, c.headers);
    EXPECT_FALSE(client) << c.target;
    EXPECT_EQ(status, c.status) << c.target;
  }
  auto viewer = Viewer("a");
  EXPECT_TRUE(RegisteredAgent("a", *viewer));
}

// The takeover of a live agent's id by anyone who holds a page's ticket or another agent's
// credential: the real agent keeps its id and its offers.
TEST_P(SignalServerTest, OnlyTheAgentsOwnCredentialTakesItsIdOver) {
  auto viewer = Viewer("desk");
  auto agent = RegisteredAgent("desk", *viewer);

  auto [with_ticket, status] = TestClient::Open(endpoint_, "/ws/agent?id=desk",
                                                {{"Authorization", "Bearer " + Ticket("desk")}});
  EXPECT_FALSE(with_ticket);
  EXPECT_EQ(status, 401u);
  // Admitted as "other", it names "desk" in its register: closed.
  auto [other, other_status] = TestClient::Open(
      endpoint_, "/ws/agent?id=other", {{"Authorization", "Bearer " + Credential("other")}});
  ASSERT_TRUE(other);
  other->Send({{"type", "register"}, {"agent_id", "desk"}, {"token", Credential("other")}});
  EXPECT_TRUE(other->WaitClosed());

  viewer->Send(Offer("v=0 mine\r\n", ""));
  auto offer = agent->Next("webrtc-offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["sdp"], "v=0 mine\r\n");
  // The agent's own restart takes the id over at once.
  auto restarted = RegisteredAgent("desk", *viewer);
  EXPECT_TRUE(agent->WaitClosed());
  viewer->Send(Offer("v=0 again\r\n", ""));
  EXPECT_TRUE(restarted->Next("webrtc-offer"));
}

TEST_P(SignalServerTest, RelaysOffersToTheAgentAndAnswersBack) {
  auto viewer = Viewer("desk");
  auto agent = RegisteredAgent("desk", *viewer);
  for (const std::string session : {"s-1", ""}) {
    viewer->Send(Offer("v=0 offer\r\n", session));
    auto offer = agent->Next("webrtc-offer");
    ASSERT_TRUE(offer);
    ASSERT_TRUE((*offer)["offer_id"].is_string());
    EXPECT_EQ(*offer, With(Offer("v=0 offer\r\n", session), "offer_id", (*offer)["offer_id"]));

    json answer = Answer(*offer, "v=0 answer\r\n");
    if (!session.empty()) answer["session_id"] = session;
    agent->Send(answer);
    auto relayed = viewer->Next("webrtc-answer");
    ASSERT_TRUE(relayed);
    answer.erase("offer_id");  // the relay's own business
    EXPECT_EQ(*relayed, answer);
  }
  // The agent's failure reply reaches the page as it is.
  viewer->Send(Offer("bad", "s-2"));
  auto offer = agent->Next("webrtc-offer");
  ASSERT_TRUE(offer);
  json failure = Answer(*offer, "ERROR: no codec");
  failure["session_id"] = "s-2";
  agent->Send(failure);
  failure.erase("offer_id");
  EXPECT_EQ(viewer->Next("webrtc-answer"), failure);
}

TEST_P(SignalServerTest, PingsAgentsThatStayWhileTheyAnswer) {
  server_ = StartServer(std::chrono::milliseconds(200));
  auto viewer = Viewer("desk");
  auto agent = RegisteredAgent("desk", *viewer);
  auto ping = agent->Next("ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(*ping, json({{"type", "ping"}}));
  // Many intervals later the answering agent still gets its offers.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(agent->Next("ping"));
  viewer->Send(Offer("v=0\r\n", "s"));
  EXPECT_TRUE(agent->Next("webrtc-offer"));
}

TEST_P(SignalServerTest, DropsAnAgentThatStaysSilent) {
  server_ = StartServer(std::chrono::milliseconds(200));
  auto viewer = Viewer("quiet");
  auto quiet = RegisteredAgent("quiet", *viewer);
  // Switched off only after the registration, so the link is in good order until the replies stop.
  quiet->answer_pings = false;
  EXPECT_TRUE(quiet->WaitClosed());
  EXPECT_TRUE(viewer->Next("agent-gone"));
}

TEST_P(SignalServerTest, StopClosesEveryLink) {
  auto viewer = Viewer("desk");
  auto agent = RegisteredAgent("desk", *viewer);
  // A client that connected and never said a word.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket silent(io);
  silent.connect({boost::asio::ip::make_address("127.0.0.1"), endpoint_.port});
  timeval guard{10, 0};
  ::setsockopt(silent.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);

  // The clients read while the server stops, so that they answer its close frames.
  std::thread stopping([&] { server_->Stop(); });
  EXPECT_TRUE(agent->WaitClosed());
  EXPECT_TRUE(viewer->WaitClosed());
  stopping.join();
  // Closed, whether or not TLS said goodbye first; a wait that runs into the guard means open.
  char bytes[256];
  ssize_t got;
  while ((got = ::recv(silent.native_handle(), bytes, sizeof bytes, 0)) > 0) {
  }
  EXPECT_TRUE(got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      << "the silent client is still open";
}

TEST(SignalServerTlsTest, RefusesTls12) {
  qv::testing::TestDir dir;
  auto cert = testing::MakeTestCert(dir.path());
  ServerOptions options;
  options.port = 0;
  options.secret = kSecret;
  options.cert_file = cert.cert_file;
  options.key_file = cert.key_file;
  auto server = Server::Start(options);
  ASSERT_TRUE(server) << server.error().message();
  Endpoint tls12{(*server)->port(), cert.ca_file, /*tls12_only=*/true};
  EXPECT_FALSE(OpenAgent(tls12, "desk", Credential("desk")));
  Endpoint tls13{(*server)->port(), cert.ca_file};
  EXPECT_TRUE(OpenAgent(tls13, "desk", Credential("desk")));
}

TEST(SignalServerTlsTest, ReportsABadKeyFile) {
  qv::testing::TestDir dir;
  auto cert = testing::MakeTestCert(dir.path());
  ServerOptions options;
  options.port = 0;
  options.secret = kSecret;
  options.cert_file = cert.cert_file;
  options.key_file = dir.Write("bad.pem", "not a key");
  auto server = Server::Start(options);
  ASSERT_FALSE(server);
  EXPECT_TRUE(server.error().message().starts_with("private key \"")) << server.error().message();
}

}  // namespace
}  // namespace qv::signal_server

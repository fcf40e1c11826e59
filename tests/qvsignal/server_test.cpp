/*
 * Runs the signalling server inside the test and connects agents and viewers to it over real
 * sockets. Viewers ask for an agent by id, hear whether it is registered, and exchange offers and
 * answers with it through the server. In most tests a viewer connects first and an agent then
 * registers through RegisteredAgent, so that the viewer's notice proves the registration before
 * anything is sent. The parameterized tests share one fixture, whose endpoint_ always belongs to
 * the server started last.
 */
#include "qvsignal/server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/ip/tcp.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/test_dir.h"
#include "qvsignal/test_cert.h"
#include "qvsignal/test_client.h"

namespace qv::signal_server {
namespace {

using nlohmann::json;
using testing::Endpoint;
using testing::OpenAgent;
using testing::OpenViewer;
using testing::TestClient;

// Characters that a careless URL or header builder would mangle.
const std::string kToken = "t&k#n=1";
// The same token percent-encoded for use in a URL: & is %26, # is %23 and = is %3D. The two
// constants have to be changed together.
const std::string kViewerToken = "t%26k%23n%3D1";

// Every case runs against a plain server and a TLS 1.3 one.
class SignalServerTest : public ::testing::TestWithParam<bool> {
 protected:
  // Twenty seconds between pings keeps them out of the tests that are not about them; those that
  // are start a second server with a short interval.
  void SetUp() override { server_ = StartServer(std::chrono::seconds(20)); }

  // Port 0 lets the system choose a free port, which is then read back into endpoint_. A test may
  // call this again: clients opened afterwards reach the new server, and assigning the result to
  // server_ destroys the old one.
  std::unique_ptr<Server> StartServer(std::chrono::milliseconds ping_interval) {
    ServerOptions options;
    options.port = 0;
    options.token = kToken;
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
    // The viewer must already be connected and must have asked for the same id, because its
    // "agent-ready" is what shows that the registration is complete.
    auto agent = OpenAgent(endpoint_, id, kToken);
    EXPECT_TRUE(agent && viewer.Next("agent-ready"));
    return agent;
  }

  std::unique_ptr<TestClient> Viewer(const std::string& agent_id) {
    auto viewer = OpenViewer(endpoint_, agent_id, kViewerToken);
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
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

json Offer(const std::string& sdp, const std::string& session) {
  json offer = {{"type", "webrtc-offer"}, {"sdp", sdp}};
  // An offer without a session leaves the field out altogether instead of sending an empty one, so
  // comparing whole messages also shows whether the server added it.
  if (!session.empty()) offer["session_id"] = session;
  return offer;
}

TEST_P(SignalServerTest, ViewersHearWhetherTheirAgentIsRegistered) {
  auto early = Viewer("desk-1");
  auto gone = early->Next("agent-gone");
  ASSERT_TRUE(gone);
  EXPECT_EQ((*gone)["agent_id"], "desk-1");

  // A viewer of another id, connected before desk-1 registers, shows at the end that notices go by
  // agent id and not to everyone.
  auto other = Viewer("desk-2");
  auto agent = RegisteredAgent("desk-1", *early);
  auto late = Viewer("desk-1");
  auto ready = late->Next("agent-ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, json({{"type", "agent-ready"}, {"agent_id", "desk-1"}}));
  EXPECT_TRUE(other->Next("agent-gone"));  // its own agent is still missing
}

TEST_P(SignalServerTest, RefusesWrongTokensWith401AndGoesOn) {
  struct Case {
    std::string target;
    std::map<std::string, std::string> headers;
    unsigned status;
  };
  // The agent's target carries the right token in its URL, so a 401 in these cases shows that only
  // the Authorization header counts.
  const std::string query = "?id=a&type=session&token=" + kToken;
  const Case cases[] = {
      {"/ws/agent" + query, {{"Authorization", "Bearer wrong"}}, 401},
      {"/ws/agent" + query, {}, 401},
      {"/ws/agent" + query, {{"Authorization", "Basic " + kToken}}, 401},
      {"/ws/viewer?agent=a&token=wrong", {}, 401},
      {"/ws/viewer?agent=a", {}, 401},
      {"/ws/viewer?token=" + kViewerToken, {}, 400},
      {"/ws/elsewhere", {{"Authorization", "Bearer " + kToken}}, 404},
  };
  for (const Case& c : cases) {
    auto [client, status] = TestClient::Open(endpoint_, c.target, c.headers);
    EXPECT_FALSE(client) << c.target;
    EXPECT_EQ(status, c.status) << c.target;
  }
  // After all the refusals, an ordinary viewer and agent must still get through on the same
  // server.
  auto viewer = Viewer("a");
  EXPECT_TRUE(RegisteredAgent("a", *viewer));
}

TEST_P(SignalServerTest, RelaysOffersToTheAgentAndAnswersBack) {
  auto viewer = Viewer("desk");
  auto agent = RegisteredAgent("desk", *viewer);
  // Runs once with a session id and once without. Comparing the complete JSON in both directions
  // shows that the server passes messages on without adding or dropping a field.
  for (const std::string session : {"s-1", ""}) {
    viewer->Send(Offer("v=0 offer\r\n", session));
    auto offer = agent->Next("webrtc-offer");
    ASSERT_TRUE(offer);
    EXPECT_EQ(*offer, Offer("v=0 offer\r\n", session));

    json answer = {{"type", "webrtc-answer"}, {"agent_id", "desk"}, {"sdp", "v=0 answer\r\n"}};
    if (!session.empty()) answer["session_id"] = session;
    agent->Send(answer);
    auto relayed = viewer->Next("webrtc-answer");
    ASSERT_TRUE(relayed);
    EXPECT_EQ(*relayed, answer);
  }
  // The agent's failure reply reaches the page as it is.
  viewer->Send(Offer("bad", "s-2"));
  ASSERT_TRUE(agent->Next("webrtc-offer"));
  json failure = {{"type", "webrtc-answer"}, {"agent_id", "desk"}, {"sdp", "ERROR: no codec"},
                  {"session_id", "s-2"}};
  agent->Send(failure);
  EXPECT_EQ(viewer->Next("webrtc-answer"), failure);
}

TEST_P(SignalServerTest, AnswersOffersThatCannotReachAnAgent) {
  auto viewer = Viewer("nobody");
  // With no agent to pass the offer to, the server answers by itself, with an error in the place
  // of the SDP, so the viewer is not left waiting.
  viewer->Send(Offer("v=0\r\n", "s"));
  auto answer = viewer->Next("webrtc-answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["sdp"], "ERROR: the agent is not connected");
  EXPECT_EQ((*answer)["agent_id"], "nobody");

  auto agent = RegisteredAgent("nobody", *viewer);
  // Here the agent is present, but the SDP is a number and not text, so the reply again comes from
  // the server and not from the agent.
  viewer->Send({{"type", "webrtc-offer"}, {"sdp", 12}});
  answer = viewer->Next("webrtc-answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["sdp"], "ERROR: the offer has no SDP");
}

TEST_P(SignalServerTest, AFreshAgentTakesOverAfterTheOldOneHasGone) {
  auto viewer = Viewer("desk");
  auto agent = RegisteredAgent("desk", *viewer);
  agent.reset();  // the process ended
  // Waiting for this notice makes sure that the old registration is gone, so the next one is a
  // fresh start and not a takeover from a live link.
  EXPECT_TRUE(viewer->Next("agent-gone"));

  auto fresh = RegisteredAgent("desk", *viewer);
  viewer->Send(Offer("v=0 again\r\n", "s"));
  auto offer = fresh->Next("webrtc-offer");
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["sdp"], "v=0 again\r\n");
}

TEST_P(SignalServerTest, ASecondRegistrationUnderTheSameIdClosesTheFirst) {
  auto viewer = Viewer("desk");
  auto first = RegisteredAgent("desk", *viewer);
  auto second = RegisteredAgent("desk", *viewer);
  // Waiting for the first link to close before the offer is sent puts a mistaken "agent-gone"
  // ahead of the answer, where the loop below would see it.
  EXPECT_TRUE(first->WaitClosed());

  viewer->Send(Offer("v=0\r\n", "s"));
  ASSERT_TRUE(second->Next("webrtc-offer"));
  second->Send({{"type", "webrtc-answer"}, {"agent_id", "desk"}, {"sdp", "v=0 a\r\n"}});
  // The older link's end is no news to the viewer: its agent is still there.
  std::vector<std::string> types;
  // Reads every message in turn instead of using Next, which passes over other types and would
  // hide an unwanted notice.
  while (auto text = viewer->ReadText()) {
    types.push_back(json::parse(*text)["type"]);
    if (types.back() == "webrtc-answer") break;
  }
  EXPECT_EQ(types, std::vector<std::string>{"webrtc-answer"});
}

TEST_P(SignalServerTest, UnreadableMessagesAreSkipped) {
  auto viewer = Viewer("desk");
  auto agent = RegisteredAgent("desk", *viewer);
  // Text that is no JSON, JSON that is no object, a type that is no string, and an object cut
  // short. Both links send each of them, and the offer and answer that follow prove that both are
  // still open and being read.
  for (const char* text : {"not json", "[1,2]", "{\"type\":5}", "null", "{\"type\":"}) {
    agent->SendText(text);
    viewer->SendText(text);
  }
  viewer->Send({{"type", "hello\n✗ forged log line"}});
  viewer->Send(Offer("v=0\r\n", "s"));
  ASSERT_TRUE(agent->Next("webrtc-offer"));
  agent->Send({{"type", "webrtc-answer"}, {"agent_id", "desk"}, {"sdp", "v=0 a\r\n"}});
  EXPECT_TRUE(viewer->Next("webrtc-answer"));
}

TEST_P(SignalServerTest, AnAgentMustFirstRegisterWithItsToken) {
  const json first_messages[] = {
      Offer("v=0\r\n", "s"),
      {{"type", "register"}, {"agent_id", "desk"}, {"token", "wrong"}},
      {{"type", "register"}, {"agent_id", ""}, {"token", kToken}},
  };
  for (const json& message : first_messages) {
    // The header's token is right, so the connection itself opens. The first message then has to
    // be a registration with a non-empty id and the right token, and anything else closes the
    // link.
    auto [agent, status] = TestClient::Open(endpoint_, "/ws/agent",
                                            {{"Authorization", "Bearer " + kToken}});
    ASSERT_TRUE(agent);
    agent->Send(message);
    EXPECT_TRUE(agent->WaitClosed()) << message;
  }
  auto viewer = Viewer("desk");
  // The viewer hears that desk is missing, so none of the refused messages left a registration
  // behind.
  EXPECT_TRUE(viewer->Next("agent-gone"));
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
  // A bare TCP connection in both variants: under TLS it never even begins the handshake, so Stop
  // must also close links that have not got as far as WebSocket.
  silent.connect({boost::asio::ip::make_address("127.0.0.1"), endpoint_.port});
  // Limits each recv to 10 seconds, so a socket left open fails the test instead of hanging it.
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
  // Skips any bytes sent before the close. The loop ends with 0 for an orderly close or -1 for an
  // error, where EAGAIN or EWOULDBLOCK means that the time ran out, while a reset counts as
  // closed.
  while ((got = ::recv(silent.native_handle(), bytes, sizeof bytes, 0)) > 0) {
  }
  EXPECT_TRUE(got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) << "the silent client is still open";
}

TEST(SignalServerTlsTest, RefusesTls12) {
  qv::testing::TestDir dir;
  auto cert = testing::MakeTestCert(dir.path());
  ServerOptions options;
  options.port = 0;
  options.token = kToken;
  options.cert_file = cert.cert_file;
  options.key_file = cert.key_file;
  auto server = Server::Start(options);
  ASSERT_TRUE(server) << server.error().message();
  // The second client differs only in not being held to TLS 1.2. Its success shows that the first
  // was refused for its version and not for its certificate or token.
  Endpoint tls12{(*server)->port(), cert.ca_file, /*tls12_only=*/true};
  EXPECT_FALSE(OpenAgent(tls12, "desk", kToken));
  Endpoint tls13{(*server)->port(), cert.ca_file};
  EXPECT_TRUE(OpenAgent(tls13, "desk", kToken));
}

// A key that cannot be read must make Start itself fail, before any client connects. Only the
// beginning of the message is compared, which leaves the rest of its wording free.
TEST(SignalServerTlsTest, ReportsABadKeyFile) {
  qv::testing::TestDir dir;
  auto cert = testing::MakeTestCert(dir.path());
  ServerOptions options;
  options.port = 0;
  options.token = kToken;
  options.cert_file = cert.cert_file;
  options.key_file = dir.Write("bad.pem", "not a key");
  auto server = Server::Start(options);
  ASSERT_FALSE(server);
  EXPECT_TRUE(server.error().message().starts_with("private key \"")) << server.error().message();
}

}  // namespace
}  // namespace qv::signal_server

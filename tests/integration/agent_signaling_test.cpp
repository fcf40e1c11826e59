// The real agent behind a TLS signaling server of the test's own: it registers, answers pings
// and offers (and a failure reply for an offer it cannot take) over signaling, and ends as the
// exit table says when the server goes away or refuses its token.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/child_process.h"
#include "app/test_dir.h"
#include "rtc/webrtc/chrome_offer.h"
#include "signaling/test_certificates.h"
#include "signaling/test_signaling_server.h"

namespace qv {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::DescribeStatus;
using testing::ExitedWith;
using testing::ReadFile;
using testing::TestServerOptions;
using testing::TestSignalingServer;

constexpr const char* kAgent = QVWEBRTC_PATH;
constexpr const char* kDesk = QVDESK_PATH;

// Holds what each agent run here needs: a scratch directory, a certificate authority made for the
// test, a session id and the agent's arguments. The tests start the server and the processes
// themselves.
class AgentSignalingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of this statement, so the certificate is complete on
    // disk before an agent starts.
    std::ofstream(ca_path_) << certs_.ca_pem;
    // Inherited by the agent: OpenSSL's standard way to trust another authority.
    ::setenv("SSL_CERT_FILE", ca_path_.c_str(), 1);
  }
  // The environment belongs to the whole test process, so processes started by later tests would
  // inherit the variable if it stayed set.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // The position of the entries matters: the refused-token test replaces entry 1, the shared
  // memory timeout. The server must exist already, because its address goes into the list.
  std::vector<std::string> AgentArgs(const TestSignalingServer& server) const {
    return {"-session-id=" + session_,
            "-shm-timeout=10",
            "-http-port=0",
            "-agent-id=itest-agent",
            "-session-token=tok3n",
            "-stun-server=stun:127.0.0.1:9",
            "-signaling=" + server.url("localhost"),
            "-log-file=" + log_};
  }

  // Takes the next message from the agent. When none comes, the failure is recorded along with the
  // agent's log and a null value is returned, on which a lookup such as ["type"] gives null, so
  // the caller's comparison fails too.
  json ReceiveJson(TestSignalingServer& server) {
    auto text = server.Receive();
    EXPECT_TRUE(text) << ReadFile(log_);
    return text ? json::parse(*text) : json();
  }

  // Declared first because the paths below are built from it, and members are initialized in the
  // order of declaration.
  testing::TestDir dir_;
  // The agent connects by the name localhost, so the certificate has to cover it.
  testing::TestCertificates certs_ = testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  const std::string ca_path_ = dir_.path() + "/ca.pem";
  const std::string session_ = "sigtest-" + std::to_string(::getpid());
  const std::string log_ = dir_.path() + "/agent.log";
};

TEST_F(AgentSignalingTest, AnswersOffersOverSignalingAndEndsWhenTheServerGoes) {
  ChildProcess desk(kDesk, {"--session-id=" + session_, "--width=640", "--height=360"},
                    dir_.path() + "/desk.txt");
  TestSignalingServer server(TestServerOptions{.tls = &certs_});
  ChildProcess agent(kAgent, AgentArgs(server), dir_.path() + "/console.txt");

  auto request = server.WaitForRequest(std::chrono::seconds(30));
  ASSERT_TRUE(request) << ReadFile(log_);
  EXPECT_EQ(request->target(), "/ws/agent?id=itest-agent&type=session");
  EXPECT_EQ((*request)["Authorization"], "Bearer tok3n");
  EXPECT_EQ(ReceiveJson(server)["type"], "register");

  server.Send(R"({"type":"ping"})");
  EXPECT_EQ(ReceiveJson(server)["type"], "pong");

  server.Send(json{
      {"type", "webrtc-offer"},
      {"sdp", rtc::webrtc::testing::ChromeOffer()},
      {"session_id", session_},
      {"offer_id", "41"}}.dump());
  json answer = ReceiveJson(server);
  EXPECT_EQ(answer["type"], "webrtc-answer");
  EXPECT_EQ(answer["agent_id"], "itest-agent");
  EXPECT_EQ(answer["session_id"], session_);
  EXPECT_EQ(answer["offer_id"], "41");
  EXPECT_TRUE(answer["sdp"].get<std::string>().starts_with("v=0")) << answer;

  server.Send(R"({"type":"webrtc-offer","sdp":"not an offer","offer_id":"42"})");
  json failure = ReceiveJson(server);
  EXPECT_TRUE(failure["sdp"].get<std::string>().starts_with("ERROR: ")) << failure;
  EXPECT_FALSE(failure.contains("session_id"));
  EXPECT_EQ(failure["offer_id"], "42");

  server.Close();
  auto status = agent.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << DescribeStatus(status);
  std::string log = ReadFile(log_);
  EXPECT_TRUE(log.ends_with("🚨 Signaling connection lost. Exiting safely.\n")) << log;
  EXPECT_EQ(log.find("tok3n"), std::string::npos) << "the token is never logged";
  desk.Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(desk.Wait(), 0));
}

// A refused handshake ends with status 1, unlike the loss of a connection that had been made,
// which ends with 0.
TEST_F(AgentSignalingTest, RefusedTokenEndsTheAgentWithStatusOne) {
  TestSignalingServer server(TestServerOptions{.tls = &certs_, .refuse_status = 401});
  std::vector<std::string> args = AgentArgs(server);
  // No desk is started here, so there is no shared memory to wait for.
  args[1] = "-shm-timeout=0";
  ChildProcess agent(kAgent, args, dir_.path() + "/console.txt");
  auto status = agent.Wait();
  EXPECT_TRUE(ExitedWith(status, 1)) << DescribeStatus(status) << ReadFile(log_);
  std::string log = ReadFile(log_);
  EXPECT_NE(log.find("WebSocket handshake failed: "), std::string::npos) << log;
  EXPECT_NE(log.find("(status: 401)\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace qv

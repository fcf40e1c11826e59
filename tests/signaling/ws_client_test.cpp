#include "signaling/ws_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/test_dir.h"
#include "common/log_capture.h"
#include "signaling/internal/dial_deadline.h"
#include "signaling/internal/transport.h"
#include "signaling/messages.h"
#include "signaling/test_certificates.h"
#include "signaling/test_signaling_server.h"

namespace qv::signaling {
namespace {

using testing::TestServerOptions;
using testing::TestSignalingServer;

// What the read loop hands on, and the exit it asks for, as the test sees them.
class Recorder {
 public:
  void OnMessage(const nlohmann::json& message) {
    std::lock_guard lock(mu_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  // Stores the status instead of ending the process, so the test can go on and check it.
  void Exit(int status) {
    std::lock_guard lock(mu_);
    exit_status_ = status;
    changed_.notify_all();
  }
  bool WaitForMessages(size_t count) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping, so messages that arrived before the call count as
    // well.
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return messages_.size() >= count; });
  }
  // A deadline of zero only looks at what is recorded now, which is how tests assert that no exit
  // was requested.
  std::optional<int> WaitForExit(std::chrono::seconds deadline = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, deadline, [&] { return exit_status_.has_value(); });
    return exit_status_;
  }
  // Returns a copy, so the test can inspect it while further messages arrive.
  std::vector<nlohmann::json> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> messages_;
  std::optional<int> exit_status_;
};

// "2026-12-16T09:52:53+01:00"
bool IsRfc3339WithOffset(const std::string& text) {
  // "d" stands for a digit and "+" for either sign; other characters must match exactly. Only the
  // shape is checked, so month 99 would pass, while a time ending in "Z" fails on its length.
  const std::string shape = "dddd-dd-ddTdd:dd:dd+dd:dd";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // The cast matters because isdigit is undefined for negative char values.
    bool ok = shape[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
              : shape[i] == '+' ? text[i] == '+' || text[i] == '-'
                                : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

// The certificates are made once and shared by the whole suite. The directory, recorder and log
// capture are new for each test.
class WSClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ =
        new testing::TestCertificates(testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"}));
  }
  static void TearDownTestSuite() { delete certs_; }

  void SetUp() override {
    // The client trusts the test authority the standard OpenSSL way.
    std::ofstream(ca_path_) << certs_->ca_pem;
    const char* previous = std::getenv("SSL_CERT_FILE");
    // Copied into a string, since the setenv below may invalidate the pointer. An unset variable
    // stays distinct from an empty one, so TearDown can restore either.
    saved_cert_file_ = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("SSL_CERT_FILE", ca_path_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_cert_file_) {
      ::setenv("SSL_CERT_FILE", saved_cert_file_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }

  // Both callbacks capture the fixture, so the client must not outlive the test. The message
  // handler is set before the caller can connect, so no early message is missed.
  std::unique_ptr<WSClient> MakeClient(const std::string& url, const std::string& token,
                                       const std::string& type = "session") {
    auto client = std::make_unique<WSClient>(url, "agent-1", token, type,
                                             [this](int status) { recorder_.Exit(status); });
    client->SetOnMessage([this](const nlohmann::json& m) { recorder_.OnMessage(m); });
    return client;
  }

  static testing::TestCertificates* certs_;
  // Must stay above ca_path_, whose initializer uses it.
  testing::TestDir dir_;
  std::string ca_path_ = dir_.path() + "/ca.pem";
  std::optional<std::string> saved_cert_file_;
  Recorder recorder_;
  testing::LogCapture log_;
};

testing::TestCertificates* WSClientTest::certs_ = nullptr;

TEST_F(WSClientTest, RegistersOverTls13WithItsHeaders) {
  struct Case {
    std::string token, type, target, register_token;
  } cases[] = {
      {"s3cret", "session", "/ws/agent?id=agent-1&type=session", "s3cret"},
      {"", "session", "/ws/agent?id=agent-1&type=session", ""},
      {"", "", "/ws/agent?id=agent-1", ""},
  };
  for (const Case& c : cases) {
    TestSignalingServer server(TestServerOptions{.tls = certs_});
    auto client = MakeClient(server.url("localhost"), c.token, c.type);
    ASSERT_TRUE(client->Connect()) << log_.Text();
    EXPECT_TRUE(client->IsConnected());

    auto request = server.WaitForRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->target(), c.target);
    EXPECT_EQ((*request)["User-Agent"], "QuorVex-Agent/1.0");
    EXPECT_EQ((*request)["Authorization"], c.token.empty() ? "" : "Bearer " + c.token);
    EXPECT_EQ(request->count("Authorization"), c.token.empty() ? 0u : 1u);
    EXPECT_EQ(server.Receive(), R"({"agent_id":"agent-1","hostname":")" + HostNameForRegister() +
                                    R"(","os":"linux","token":")" + c.register_token +
                                    R"(","type":"register","version":"1.0.0"})" + "\n");
  }
  EXPECT_TRUE(log_.Contains("✓ Connected to signaling server (TLS 1.3)\n"));
  EXPECT_TRUE(log_.Contains(
      "✓ Registered with signaling server (Hostname: " + HostNameForRegister() + ", OS: linux)\n"));
  EXPECT_TRUE(log_.Contains("Connecting to signaling server: wss://localhost:"));
  EXPECT_FALSE(log_.Contains("s3cret")) << log_.Text();
}

TEST_F(WSClientTest, AnswersEachPingOnceAndPassesEveryObjectOn) {
  TestSignalingServer server(TestServerOptions{.tls = certs_});
  auto client = MakeClient(server.url("127.0.0.1"), "");
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(server.Receive());  // register

  server.Send(R"({"type":"ping","seq":1})");
  auto pong = server.Receive();
  ASSERT_TRUE(pong);
  auto decoded = nlohmann::json::parse(*pong);
  EXPECT_EQ(decoded["type"], "pong");
  EXPECT_TRUE(IsRfc3339WithOffset(decoded["timestamp"].get<std::string>())) << decoded;
  EXPECT_TRUE(pong->ends_with("}\n"));

  server.Send(R"({"type":5})");  // not the string "ping": no pong
  server.Send("[1,2]");          // not an object: logged and skipped
  server.Send("{not json");
  server.Send(R"({"type":"ping","seq":2})");
  auto second = server.Receive();
  ASSERT_TRUE(second);
  EXPECT_EQ(nlohmann::json::parse(*second)["type"], "pong");

  // A pong seen by the server does not prove that the client has already handed on the ping, so
  // this waits. Of the five messages sent, the two that do not decode to an object are left out.
  ASSERT_TRUE(recorder_.WaitForMessages(3));
  auto messages = recorder_.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0]["seq"], 1);
  EXPECT_EQ(messages[1]["type"], 5);
  EXPECT_EQ(messages[2]["seq"], 2);
  EXPECT_TRUE(log_.Contains("Failed to unmarshal received message: cannot decode a JSON array"));
  EXPECT_TRUE(log_.Contains("[TRACE] Agent Received Message: {not json\n"));
  EXPECT_TRUE(log_.Contains("→ Sent pong\n"));
  // Undecodable messages must not end the connection or the process.
  EXPECT_FALSE(recorder_.WaitForExit(std::chrono::seconds(0)));
}

// The log shows what arrived as "%v" shows a decoded map, and never a credential that a server
// may send, neither in that line nor in the raw trace line.
TEST_F(WSClientTest, LogsReceivedMessagesInMapFormWithoutCredentials) {
  TestSignalingServer server(TestServerOptions{.tls = certs_});
  auto client = MakeClient(server.url("localhost"), "");
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(server.Receive());  // register
  server.Send(R"({"type":"ping","seq":1})");
  server.Send(R"({"type":"config","Token":"t0k","ice":[{"urls":"turn:h","credential":"c9x"}]})");
  ASSERT_TRUE(recorder_.WaitForMessages(2));

  EXPECT_TRUE(log_.Contains(" ← Received from server: map[seq:1 type:ping]\n")) << log_.Text();
  EXPECT_TRUE(log_.Contains(R"( [TRACE] Agent Received Message: {"type":"ping","seq":1})"));
  EXPECT_TRUE(
      log_.Contains(" ← Received from server: map[Token:(not shown) ice:[map[credential:"
                    "(not shown) urls:turn:h]] type:config]\n"))
      << log_.Text();
  EXPECT_FALSE(log_.Contains("t0k")) << log_.Text();
  EXPECT_FALSE(log_.Contains("c9x")) << log_.Text();
  // The callback still gets the message as it came.
  EXPECT_EQ(recorder_.messages()[1]["Token"], "t0k");
}

TEST_F(WSClientTest, ServerClosingEndsTheProcessWithStatusZero) {
  TestSignalingServer server(TestServerOptions{.tls = certs_});
  auto client = MakeClient(server.url("localhost"), "");
  ASSERT_TRUE(client->Connect());
  // Takes the register message first, so the close happens on a connection known to work.
  ASSERT_TRUE(server.Receive());
  server.Close();
  EXPECT_EQ(recorder_.WaitForExit(), 0);
  client->Wait();
  EXPECT_TRUE(log_.Contains("WebSocket read error: "));
  EXPECT_TRUE(log_.Contains("🚨 Signaling connection lost. Exiting safely.\n"));
}

TEST_F(WSClientTest, PlainWebSocketLogsTheSameLines) {
  TestSignalingServer server(TestServerOptions{});
  auto client = MakeClient(server.url("127.0.0.1"), "tok");
  ASSERT_TRUE(client->Connect());
  auto request = server.WaitForRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->target(), "/ws/agent?id=agent-1&type=session");
  EXPECT_EQ((*request)["Authorization"], "Bearer tok");
  EXPECT_TRUE(log_.Contains("✓ Connected to signaling server (TLS 1.3)\n"));
}

// Plain WebSocket would hand the token to everyone on the way; only loopback keeps it local.
TEST_F(WSClientTest, RefusesPlainWebSocketToAHostThatIsNotLoopback) {
  TestSignalingServer server(TestServerOptions{});
  // The server listens on loopback; the client must not even dial these.
  for (const std::string host : {"198.51.100.7", "signal.example", "[2001:db8::1]"}) {
    auto client = MakeClient("ws://" + host + ":" + std::to_string(server.port()) + "/ws/agent",
                             "tok");
    auto connected = client->Connect();
    ASSERT_FALSE(connected) << host;
    EXPECT_NE(connected.error().message().find("refusing plain ws:// to "), std::string::npos)
        << connected.error().message();
    EXPECT_FALSE(client->IsConnected());
  }
  EXPECT_FALSE(recorder_.WaitForExit(std::chrono::seconds(0)));
}

TEST_F(WSClientTest, RefusedHandshakeIsAnErrorAndOnly401EndsTheProcess) {
  // 401 has to come last: recorder_ is shared by the rows and keeps its status, so a later 403
  // would still see the 1 and fail.
  for (int status : {403, 500, 401}) {
    TestSignalingServer server(TestServerOptions{.tls = certs_, .refuse_status = status});
    auto client = MakeClient(server.url("localhost"), "bad");
    EXPECT_FALSE(client->Connect());
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(log_.Contains("WebSocket handshake failed: ")) << log_.Text();
    EXPECT_TRUE(log_.Contains("(status: " + std::to_string(status) + ")\n")) << log_.Text();
    // With no waiting allowed, the exit must have been requested by the time Connect returns.
    EXPECT_EQ(recorder_.WaitForExit(std::chrono::seconds(0)),
              status == 401 ? std::optional<int>(1) : std::nullopt);
  }
}

TEST_F(WSClientTest, RefusesServersItCannotTrust) {
  // These differ from the good certificate in one respect each: other_host has the trusted
  // authority but the wrong names, stranger the right names but an authority the client does not
  // know.
  auto other_host = testing::IssueServerCertificate(*certs_, {"other.example"}, {"10.9.8.7"});
  auto stranger = testing::MakeTestCertificates({"localhost"}, {"127.0.0.1"});
  struct Case {
    const char* what;
    TestServerOptions options;
    const char* host;
    const char* error;
  } cases[] = {
      {"TLS 1.2 only", {.tls = certs_, .tls12_only = true}, "localhost", "protocol version"},
      {"certificate for another host", {.tls = &other_host}, "localhost", "verify failed"},
      {"certificate for another address", {.tls = &other_host}, "127.0.0.1", "verify failed"},
      {"untrusted authority", {.tls = &stranger}, "localhost", "verify failed"},
  };
  for (const Case& c : cases) {
    TestSignalingServer server(c.options);
    auto client = MakeClient(server.url(c.host), "");
    auto connected = client->Connect();
    ASSERT_FALSE(connected) << c.what;
    // Looks for a fragment, because the full error carries more text than the cause.
    EXPECT_NE(connected.error().message().find(c.error), std::string::npos)
        << c.what << ": " << connected.error().message();
    EXPECT_FALSE(client->IsConnected()) << c.what;
  }
  // These connections fail during TLS, before any HTTP answer, so neither the handshake line nor
  // an exit may follow.
  EXPECT_FALSE(log_.Contains("WebSocket handshake failed")) << log_.Text();
  EXPECT_FALSE(recorder_.WaitForExit(std::chrono::seconds(0)));
}

TEST_F(WSClientTest, WritersFromManyThreadsNeverInterleave) {
  TestSignalingServer server(TestServerOptions{.tls = certs_});
  auto client = MakeClient(server.url("localhost"), "");
  ASSERT_TRUE(client->Connect());
  ASSERT_TRUE(server.Receive());
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(client->Send({{"writer", t}, {"i", i}, {"pad", std::string(3000, 'x')}}));
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  // Reads before joining: 200 messages of over 3,000 bytes may not fit in the socket buffers, and
  // the writers could then block with nobody reading.
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto text = server.Receive();
    ASSERT_TRUE(text);
    auto message = nlohmann::json::parse(*text);
    int writer = message["writer"];
    // Messages of different writers may mix, but those of one writer must arrive in order: its
    // first has i = 0, its second i = 1.
    EXPECT_EQ(message["i"], next[writer]++);
  }
  for (auto& writer : writers) writer.join();
}

// The real connection, with its first write (the register message) held until the test lets it
// go, so that the test can look at the client meanwhile.
class HeldFirstWrite final : public internal::Transport {
 public:
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    bool writing = false;   // guarded by mu
    bool released = false;  // guarded by mu
  };
  HeldFirstWrite(std::unique_ptr<internal::Transport> real, Gate& gate)
      : real_(std::move(real)), gate_(gate) {}
  Result<std::string> Read() override { return real_->Read(); }
  Status Write(std::string_view text) override {
    if (!held_) {
      held_ = true;
      std::unique_lock lock(gate_.mu);
      gate_.writing = true;
      gate_.changed.notify_all();
      gate_.changed.wait(lock, [&] { return gate_.released; });
    }
    return real_->Write(text);
  }
  void Close() override { real_->Close(); }

 private:
  std::unique_ptr<internal::Transport> real_;
  Gate& gate_;
  bool held_ = false;  // writes are serialised by the client
};

// An answer sender polls IsConnected and then sends: while "register" is still being written the
// client must not count as connected, or the answer could reach the server first.
TEST_F(WSClientTest, ConnectedOnlyOnceTheRegisterMessageIsWritten) {
  TestSignalingServer server(TestServerOptions{.tls = certs_});
  HeldFirstWrite::Gate gate;
  WSClient client(
      server.url("localhost"), "agent-1", "", "session",
      [this](int status) { recorder_.Exit(status); },
      [&gate](const internal::DialRequest& request)
          -> std::expected<std::unique_ptr<internal::Transport>, internal::DialFailure> {
        auto real = internal::Dial(request);
        if (!real) return std::unexpected(real.error());
        return std::make_unique<HeldFirstWrite>(std::move(real).value(), gate);
      });
  Status connected;
  std::thread connecting([&] { connected = client.Connect(); });
  {
    std::unique_lock lock(gate.mu);
    ASSERT_TRUE(
        gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.writing; }));
  }
  const bool connected_too_soon = client.IsConnected();
  {
    std::lock_guard lock(gate.mu);
    gate.released = true;
  }
  gate.changed.notify_all();
  connecting.join();
  ASSERT_TRUE(connected) << log_.Text();
  EXPECT_FALSE(connected_too_soon);
  EXPECT_TRUE(client.IsConnected());
  auto first = server.Receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(nlohmann::json::parse(*first)["type"], "register") << *first;
}

// The system completes the TCP connection from the listen queue, so the 300 ms run out while the
// client waits for an answer to its TLS handshake.
TEST(DialTest, ASilentServerTimesOutTheHandshake) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);  // connections complete, nobody ever answers
  // The bind used port 0, so the port actually chosen is read back into address for the URL.
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  auto url = internal::ParseWebSocketURL(
      "wss://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/ws");
  ASSERT_TRUE(url);
  auto dialled =
      internal::Dial({.url = *url, .headers = {}, .timeout = std::chrono::milliseconds(300)});
  ASSERT_FALSE(dialled);
  EXPECT_EQ(dialled.error().error.message(), "i/o timeout");
  // Stays 0 because no HTTP response arrived.
  EXPECT_EQ(dialled.error().http_status, 0);
  ::close(listener);
}

// The I/O loop runs what is ready in order: here the dial's completion is queued before the loop
// looks at its timers and finds the deadline expired, so the deadline's handler is queued behind
// the completion that has already handed the connection out.
TEST(DialTest, ADeadlineThatExpiresAsTheDialEndsLeavesTheConnection) {
  boost::asio::io_context io;
  internal::DialDeadline deadline(io.get_executor());
  bool closed = false;
  deadline.Start(std::chrono::milliseconds(0), [&] { closed = true; });
  boost::asio::post(io, [&] { deadline.Finish(); });
  io.run();
  EXPECT_FALSE(closed);
  EXPECT_FALSE(deadline.expired());
}

}  // namespace
}  // namespace qv::signaling

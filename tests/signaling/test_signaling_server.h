// A signaling server for tests: it accepts one WebSocket connection on loopback (TLS with a
// test certificate, or plain), keeps the client's opening request, can refuse it with an HTTP
// status, and then lets the test exchange messages with the client step by step.
//
// After the handshake, the test thread alone uses the connection.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "signaling/test_certificates.h"

namespace qv::testing {

struct TestServerOptions {
  const TestCertificates* tls = nullptr;  // plain WebSocket without
  bool tls12_only = false;                // a server that cannot speak TLS 1.3
  int refuse_status = 0;                  // answer the opening handshake with this status
};

class TestSignalingServer {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  explicit TestSignalingServer(TestServerOptions options);
  ~TestSignalingServer();

  uint16_t port() const;
  // "wss://<host>:<port><path>" (or "ws://").
  std::string url(const std::string& host, const std::string& path = "/ws/agent") const;

  // The client's opening request, once it came (whether accepted or refused); none after the
  // deadline or when the client gave up before sending one.
  std::optional<Request> WaitForRequest(std::chrono::seconds deadline = std::chrono::seconds(10));
  // The next message from the client, none when the connection ended.
  std::optional<std::string> Receive();
  void Send(const std::string& text);
  // An orderly WebSocket close from the server's side.
  void Close();

 private:
  void AwaitConnection();

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::testing

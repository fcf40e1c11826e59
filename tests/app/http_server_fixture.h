// A real HTTP server on 127.0.0.1 (an ephemeral port) for tests, with a fake remote screen
// service behind the session API that records what it was asked.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/http_server.h"
#include "app/test_dir.h"
#include "common/log_capture.h"

namespace qv::app::testing {

using qv::testing::LogCapture;
using qv::testing::StdoutCapture;
using qv::testing::TestDir;

struct Call {
  int screen = 0;
  int fps = 0;
  std::string profile;
  std::string session_id;
  std::string offer;
  bool lost_callback_set = false;
  bool ended = false;  // set by a test between requests: the session is over
};

class FakeConnection final : public rtc::RemoteScreenConnection {
 public:
  FakeConnection(Call& call, bool fail_offer) : call_(call), fail_offer_(fail_offer) {}
  Status Close() override { return {}; }
  void SetOnConnectionLost(std::function<void()>) override { call_.lost_callback_set = true; }
  Result<std::string> ProcessOffer(const std::string& offer) override {
    call_.offer = offer;
    if (fail_offer_) return Fail("Couldn't find a matching codec");
    return "answer to " + offer;
  }
  void SetSessionID(const std::string& id) override { call_.session_id = id; }
  bool Ended() override { return call_.ended; }

 private:
  Call& call_;
  bool fail_offer_;
};

class FakeService final : public rtc::Service {
 public:
  // kNoScreens and kThrow fail before a Call is recorded; kBadOffer records one, hands out a
  // connection and fails only in ProcessOffer.
  enum class Mode { kAnswer, kNoScreens, kBadOffer, kThrow };

  Result<std::unique_ptr<rtc::RemoteScreenConnection>> CreateRemoteScreenConnectionWithProfile(
      int screen, int fps, const std::string& profile) override {
    std::lock_guard lock(mu_);
    if (mode == Mode::kThrow) throw std::runtime_error("handler blew up");
    if (mode == Mode::kNoScreens) return Fail("No available screens");
    calls.push_back({.screen = screen,
                     .fps = fps,
                     .profile = profile,
                     .session_id = "",
                     .offer = "",
                     .lost_callback_set = false,
                     .ended = false});
    return std::make_unique<FakeConnection>(calls.back(), mode == Mode::kBadOffer);
  }

  Mode mode = Mode::kAnswer;
  std::vector<Call> calls;  // reserved up front: connections keep references into it

 private:
  std::mutex mu_;
};

// What the handlers printed, without the request log, which shares standard output in tests.
inline std::string Printed(const StdoutCapture& out) {
  std::string text = out.Text();
  std::string printed;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    // The end includes the line break, or is the end of the text when the last line has none. For
    // "[HTTP] a\nb\n" the first line ends at 9 and is skipped, and "b\n" is kept.
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 7, "[HTTP] ") != 0) printed.append(text, start, end - start);
    start = end;
  }
  return printed;
}

class HttpServerTest : public ::testing::Test {
 protected:
  // A 17th call would move the elements and leave the references in earlier connections dangling,
  // so a test must stay within 16 calls.
  HttpServerTest() { service_.calls.reserve(16); }

  // Listens on 127.0.0.1 only: tests may connect from other loopback addresses as other clients.
  HttpServerConfig Config(const std::string& token = "", std::string web_dir = "") {
    HttpServerConfig config;
    config.port = "0";
    config.web_dir = web_dir.empty() ? web_.path() : std::move(web_dir);
    config.session_token = token;
    config.host = "127.0.0.1";
    return config;
  }

  void StartServer(const std::string& token = "", std::string web_dir = "") {
    StartServer(Config(token, std::move(web_dir)));
  }

  void StartServer(HttpServerConfig config, api::HandlerLimits limits = {},
                   api::IceServersSource iceServers = nullptr) {
    server_ = std::make_unique<HttpServer>(
        std::move(config), api::MakeHandler(service_, "video", 30, limits, std::move(iceServers)));
    server_->Start(exits_);
    ASSERT_GT(server_->bound_port(), 0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->bound_port());
    // One connection: a request is logged before the next one on it is read.
    client_->set_keep_alive(true);
  }

  httplib::Result Send(const std::string& method, const std::string& path,
                       const std::string& body = "", httplib::Headers headers = {}) {
    // A request built by hand lets one helper send any method, OPTIONS and HEAD included.
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    request.body = body;
    return client_->send(request);
  }

  static void ExpectCors(const httplib::Response& response, const std::string& origin) {
    EXPECT_EQ(response.get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(response.get_header_value("Access-Control-Allow-Credentials"), "true");
    EXPECT_EQ(response.get_header_value("Access-Control-Allow-Headers"),
              "Content-Type, Authorization");
    EXPECT_EQ(response.get_header_value("Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(response.get_header_value_count("Access-Control-Allow-Origin"), 1u);
  }

  static void ExpectNoCors(const httplib::Response& response) {
    for (const char* name :
         {"Access-Control-Allow-Origin", "Access-Control-Allow-Credentials",
          "Access-Control-Allow-Headers", "Access-Control-Allow-Methods"}) {
      EXPECT_FALSE(response.has_header(name)) << name;
    }
  }

  TestDir web_;
  FakeService service_;
  ExitQueue exits_;  // outlives the server, whose task offers to it
  // Members are destroyed in reverse order, so the server goes before the exit queue, the service
  // and the web directory it was given.
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace qv::app::testing

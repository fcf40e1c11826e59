// GET /api/ice-servers behind a real HTTP server: the page's ICE servers in the W3C form, behind
// the session token like the rest of the API, made afresh for every request and never cached.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "api/handler.h"
#include "app/http_server_fixture.h"

namespace qv::app {
namespace {

using IceServersApiTest = testing::HttpServerTest;

class CountingSource {
 public:
  api::IceServersSource Source() {
    return [this] {
      const int n = ++calls_;
      return std::vector<rtc::webrtc::IceServer>{
          {{"stun:s.example:3478", "stun:t.example:19302"}, "", ""},
          {{"turn:r.example:3478?transport=udp"},
           "1700086400:agent-7",
           "credential-" + std::to_string(n)}};
    };
  }
  int calls() const { return calls_; }

 private:
  std::atomic<int> calls_{0};
};

TEST_F(IceServersApiTest, GetAnswersTheServersInTheBrowsersFormMadeForEachRequest) {
  CountingSource source;
  StartServer(Config("tok"), {}, source.Source());
  auto first = Send("GET", "/api/ice-servers?token=tok");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body,
            R"({"iceServers":[{"urls":["stun:s.example:3478","stun:t.example:19302"]},)"
            R"({"urls":["turn:r.example:3478?transport=udp"],"username":"1700086400:agent-7",)"
            R"("credential":"credential-1"}]})"
            "\n");
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(first->get_header_value("Content-Type"), "application/json; charset=utf-8");
  auto second = Send("GET", "/api/ice-servers?token=tok");
  ASSERT_TRUE(second);
  EXPECT_EQ(nlohmann::json::parse(second->body)["iceServers"][1]["credential"], "credential-2");
  EXPECT_EQ(source.calls(), 2);
}

TEST_F(IceServersApiTest, RefusedWithoutTheTokenAndForOtherMethods) {
  CountingSource source;
  StartServer(Config("tok"), {}, source.Source());
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  for (const Case& c :
       {Case{"GET", "/api/ice-servers", 403}, Case{"GET", "/api/ice-servers?token=other", 403},
        Case{"POST", "/api/ice-servers?token=tok", 405},
        Case{"DELETE", "/api/ice-servers?token=tok", 405}}) {
    auto response = Send(c.method, c.path, c.method[0] == 'P' ? "{}" : "");
    ASSERT_TRUE(response) << c.method << " " << c.path;
    EXPECT_EQ(response->status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(response->body.find("credential"), std::string::npos);
  }
  EXPECT_EQ(source.calls(), 0);
}

TEST_F(IceServersApiTest, AnEmptyListIsAnEmptyArrayAndNoSourceIsNotFound) {
  StartServer(Config(), {}, [] { return std::vector<rtc::webrtc::IceServer>{}; });
  auto empty = Send("GET", "/api/ice-servers");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "{\"iceServers\":[]}\n");

  server_.reset();
  StartServer(Config());
  auto missing = Send("GET", "/api/ice-servers");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace qv::app

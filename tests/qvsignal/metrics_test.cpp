// The signaling server's metrics listener: what a scraper reads after a register, an offer and
// an answer, and the refusals counted by reason; the token it needs; and what else it refuses.
#include "qvsignal/metrics_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <sstream>
#include <string>

#include "qvsignal/server.h"
#include "qvsignal/test_client.h"

namespace qv::signal_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using nlohmann::json;
using testing::Credential;
using testing::Endpoint;
using testing::kSecret;
using testing::OpenAgent;
using testing::OpenViewer;
using testing::Ticket;

struct Scraped {
  unsigned status = 0;
  std::string content_type;
  std::string www_authenticate;
  std::string body;
};

Scraped Request(uint16_t port, http::verb method, const std::string& target,
                const std::string& authorization = "") {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::empty_body> request(method, target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (!authorization.empty()) request.set(http::field::authorization, authorization);
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  return {response.result_int(), std::string(response[http::field::content_type]),
          std::string(response[http::field::www_authenticate]), response.body()};
}

// The samples of a scrape, by name and labels.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

class SignalMetricsTest : public ::testing::Test {
 protected:
  void Start(const std::string& token = "") {
    ServerOptions options;
    options.port = 0;
    options.secret = kSecret;
    options.metrics_address = "127.0.0.1";
    options.metrics_port = 0;
    options.metrics_token = token;
    auto server = Server::Start(options);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    endpoint_ = {server_->port(), ""};
    ASSERT_NE(server_->metrics_port(), 0);
  }

  Scraped Scrape(const std::string& authorization = "") {
    return Request(server_->metrics_port(), http::verb::get, "/metrics", authorization);
  }

  std::unique_ptr<Server> server_;
  Endpoint endpoint_;
};

TEST_F(SignalMetricsTest, CountsTheLinksOffersAnswersAndRefusalsOfAnExchange) {
  Start();
  auto viewer = OpenViewer(endpoint_, "desk", Ticket("desk"));
  ASSERT_TRUE(viewer);
  auto agent = OpenAgent(endpoint_, "desk", Credential("desk"));
  ASSERT_TRUE(agent && viewer->Next("agent-ready"));
  EXPECT_EQ(OpenAgent(endpoint_, "desk", Credential("another")), nullptr);  // 401

  viewer->Send({{"type", "webrtc-offer"}, {"sdp", "v=0 offer\r\n"}});
  auto offer = agent->Next("webrtc-offer");
  ASSERT_TRUE(offer);
  agent->Send({{"type", "webrtc-answer"}, {"sdp", "stray"}, {"offer_id", "999"}});
  agent->Send(
      {{"type", "webrtc-answer"}, {"sdp", "v=0 answer\r\n"}, {"offer_id", (*offer)["offer_id"]}});
  ASSERT_TRUE(viewer->Next("webrtc-answer"));

  Scraped scraped = Scrape();
  EXPECT_EQ(scraped.status, 200u);
  EXPECT_EQ(scraped.content_type, "text/plain; version=0.0.4");
  auto samples = Samples(scraped.body);
  const std::map<std::string, double> expected = {
      {"qvsignal_links_open{role=\"agent\"}", 1},
      {"qvsignal_links_open{role=\"viewer\"}", 1},
      {"qvsignal_links_opened_total{role=\"agent\"}", 1},
      {"qvsignal_links_opened_total{role=\"viewer\"}", 1},
      {"qvsignal_agents_registered", 1},
      {"qvsignal_offers_relayed_total", 1},
      {"qvsignal_answers_relayed_total", 1},
      {"qvsignal_answers_dropped_total", 1},
      {"qvsignal_refusals_total{reason=\"unauthorized\"}", 1},
      {"qvsignal_refusals_total{reason=\"offer_rate\"}", 0},
  };
  for (const auto& [series, value] : expected) {
    EXPECT_EQ(samples[series], value) << series << "\n" << scraped.body;
  }

  agent.reset();
  ASSERT_TRUE(viewer->Next("agent-gone"));
  samples = Samples(Scrape().body);
  EXPECT_EQ(samples["qvsignal_agents_registered"], 0);
  EXPECT_EQ(samples["qvsignal_links_open{role=\"agent\"}"], 0);
}

TEST_F(SignalMetricsTest, WithATokenOnlyItsBearerReadsThem) {
  const std::string token = "a scraper's token of some length";
  Start(token);
  struct Case {
    const char* what;
    std::string authorization;
    unsigned status;
  } cases[] = {
      {"no header", "", 401},
      {"a wrong token", "Bearer a scraper's token of some lengtH", 401},
      {"a longer token", "Bearer " + token + "!", 401},
      {"the token without its scheme", token, 401},
      {"the token", "Bearer " + token, 200},
  };
  for (const Case& c : cases) {
    Scraped scraped = Scrape(c.authorization);
    EXPECT_EQ(scraped.status, c.status) << c.what;
    if (c.status == 401) {
      EXPECT_EQ(scraped.www_authenticate, "Bearer") << c.what;
      EXPECT_EQ(scraped.body.find("qvsignal_"), std::string::npos) << c.what;
    } else {
      EXPECT_NE(scraped.body.find("# TYPE qvsignal_refusals_total counter"), std::string::npos);
    }
  }
}

TEST_F(SignalMetricsTest, ServesOnlyGetOnMetrics) {
  Start();
  const uint16_t port = server_->metrics_port();
  EXPECT_EQ(Request(port, http::verb::get, "/").status, 404u);
  EXPECT_EQ(Request(port, http::verb::get, "/ws/viewer").status, 404u);
  EXPECT_EQ(Request(port, http::verb::post, "/metrics").status, 405u);
  EXPECT_EQ(Request(port, http::verb::get, "/metrics?format=text").status, 200u);
}

TEST(SignalMetricsListenerTest, ReportsAnAddressItCannotListenOn) {
  MetricsRegistry registry;
  auto listener = MetricsListener::Start("192.0.2.1", 0, "", registry);
  ASSERT_FALSE(listener);
  EXPECT_NE(listener.error().message().find("cannot listen for metrics on 192.0.2.1:0"),
            std::string::npos)
      << listener.error().message();
}

}  // namespace
}  // namespace qv::signal_server

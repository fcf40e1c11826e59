// The signaling server's metrics listener: what a scraper reads after a register, an offer and
// an answer, and the refusals counted by reason; the pools' gauges and claims; the token it needs;
// and what else it refuses.
#include "qvsignal/metrics_listener.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "qvsignal/credentials.h"
#include "qvsignal/pool_counts.h"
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
using testing::TestClient;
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
  void Start(const std::string& token = "",
             std::chrono::seconds claim_timeout = std::chrono::seconds(120)) {
    ServerOptions options;
    options.claim_timeout = claim_timeout;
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

  std::unique_ptr<TestClient> Member(const std::string& pool, const std::string& id) {
    const std::string credential = PoolCredential(kSecret, pool);
    auto [member, status] = TestClient::Open(endpoint_, "/ws/agent?id=" + id,
                                             {{"Authorization", "Bearer " + credential}});
    EXPECT_TRUE(member) << status;
    if (member) member->Send({{"type", "register"}, {"agent_id", id}, {"token", credential}});
    return member;
  }

  Scraped Api(http::verb method, const std::string& target, const std::string& pool) {
    return Request(server_->port(), method, target, "Bearer " + ClaimCredential(kSecret, pool));
  }

  // Asks the pool API until it counts the pool so; the gauges are kept before it answers.
  bool CountBecomes(const std::string& pool, const std::string& expected) {
    for (int i = 0; i < 400; ++i) {
      if (Api(http::verb::get, "/api/pools/" + pool, pool).body == expected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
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

TEST_F(SignalMetricsTest, GaugesEachPoolAndCountsItsClaimsByResult) {
  Start();
  auto one = Member("web", "web-1");
  auto two = Member("web", "web-2");
  auto lone = Member("docs", "docs-1");
  ASSERT_TRUE(CountBecomes("web", "{\"busy\":0,\"idle\":2}\n"));
  ASSERT_TRUE(CountBecomes("docs", "{\"busy\":0,\"idle\":1}\n"));
  EXPECT_EQ(Api(http::verb::post, "/api/pools/web/claim", "web").status, 200u);
  EXPECT_EQ(Api(http::verb::post, "/api/pools/web/claim", "web").status, 200u);
  EXPECT_EQ(Api(http::verb::post, "/api/pools/web/claim", "web").status, 503u);
  // A pool nobody registered in appears once it was claimed from.
  EXPECT_EQ(Api(http::verb::post, "/api/pools/empty/claim", "empty").status, 503u);
  const struct {
    http::verb method;
    const char* target;
    const char* credential_pool;
    unsigned status;
  } refused[] = {
      {http::verb::post, "/api/pools/web/claim", "docs", 401},
      {http::verb::get, "/api/pools/web/claim", "web", 405},
      {http::verb::get, "/api/elsewhere", "web", 404},
  };
  for (const auto& r : refused)
    EXPECT_EQ(Api(r.method, r.target, r.credential_pool).status, r.status) << r.target;

  Scraped scraped = Scrape();
  auto samples = Samples(scraped.body);
  const std::map<std::string, double> expected = {
      {"qvsignal_pool_idle_agents{pool=\"web\"}", 0},
      {"qvsignal_pool_busy_agents{pool=\"web\"}", 2},
      {"qvsignal_pool_idle_agents{pool=\"docs\"}", 1},
      {"qvsignal_pool_busy_agents{pool=\"docs\"}", 0},
      {"qvsignal_pool_idle_agents{pool=\"empty\"}", 0},
      {"qvsignal_pool_busy_agents{pool=\"empty\"}", 0},
      {"qvsignal_pool_claims_total{result=\"claimed\"}", 2},
      {"qvsignal_pool_claims_total{result=\"empty\"}", 2},
      {"qvsignal_pool_claims_total{result=\"refused\"}", 3},
      {"qvsignal_pool_claim_timeouts_total", 0},
  };
  for (const auto& [series, value] : expected) {
    ASSERT_TRUE(samples.contains(series)) << series << "\n" << scraped.body;
    EXPECT_EQ(samples[series], value) << series << "\n" << scraped.body;
  }
  EXPECT_NE(scraped.body.find("# TYPE qvsignal_pool_idle_agents gauge\n"), std::string::npos);

  // A member that leaves is counted in neither gauge.
  lone.reset();
  ASSERT_TRUE(CountBecomes("docs", "{\"busy\":0,\"idle\":0}\n"));
  EXPECT_EQ(Samples(Scrape().body)["qvsignal_pool_idle_agents{pool=\"docs\"}"], 0);
}

TEST_F(SignalMetricsTest, AClaimNoViewerCameForCountsATimeoutAndIsIdleAgain) {
  Start("", std::chrono::seconds(1));
  auto member = Member("web", "web-1");
  ASSERT_TRUE(CountBecomes("web", "{\"busy\":0,\"idle\":1}\n"));
  ASSERT_EQ(Api(http::verb::post, "/api/pools/web/claim", "web").status, 200u);
  ASSERT_TRUE(CountBecomes("web", "{\"busy\":0,\"idle\":1}\n"));
  auto samples = Samples(Scrape().body);
  EXPECT_EQ(samples["qvsignal_pool_claim_timeouts_total"], 1);
  EXPECT_EQ(samples["qvsignal_pool_idle_agents{pool=\"web\"}"], 1);
  EXPECT_EQ(samples["qvsignal_pool_busy_agents{pool=\"web\"}"], 0);
}

// However many pools agents name, only the first ones are kept; those go on being counted.
TEST(PoolCountsTest, KeepsAtMostItsCapOfPools) {
  PoolCounts counts;
  for (size_t i = 0; i <= PoolCounts::kMaxPools; ++i) {
    counts.Set("pool-" + std::to_string(1000 + i), {1, 0});
  }
  EXPECT_EQ(counts.Pools().size(), PoolCounts::kMaxPools);
  EXPECT_EQ(counts.Pools().back(), "pool-" + std::to_string(1000 + PoolCounts::kMaxPools - 1));
  counts.Set("pool-1000", {0, 5});
  EXPECT_EQ(counts.Busy().front(), std::make_pair(std::string("pool-1000"), 5.0));
  EXPECT_EQ(counts.Idle().front(), std::make_pair(std::string("pool-1000"), 0.0));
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

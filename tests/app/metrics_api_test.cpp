// GET /metrics on the agent's HTTP server: the same gate as the API (the session token when one
// is set, Host and Origin), 401 for a scraper without the token, and the registry's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "app/agent_metrics.h"
#include "app/http_server_fixture.h"
#include "common/metrics_registry.h"

namespace qv::app::testing {
namespace {

class MetricsApiTest : public HttpServerTest {
 protected:
  HttpServerConfig MetricsConfig(const std::string& token) {
    HttpServerConfig config = Config(token);
    config.metrics = [this] { return registry.Render(); };
    return config;
  }

  Counter frames;
  MetricsRegistry registry;
};

constexpr const char* kRendered =
    "# HELP qv_agent_frames_total Frames.\n"
    "# TYPE qv_agent_frames_total counter\n"
    "qv_agent_frames_total 7\n";

TEST_F(MetricsApiTest, WithATokenOnlyAScraperThatPresentsItReadsTheMetrics) {
  registry.Add("qv_agent_frames_total", "Frames.", frames);
  frames.Add(7);
  LogCapture log;
  StartServer(MetricsConfig("s3cret"));
  struct Case {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", "/metrics", {}, 401},
      {"a wrong bearer token", "/metrics", {{"Authorization", "Bearer s3cre"}}, 401},
      {"a longer bearer token", "/metrics", {{"Authorization", "Bearer s3cret2"}}, 401},
      {"the token as Basic credentials", "/metrics", {{"Authorization", "Basic s3cret"}}, 401},
      {"a wrong query token", "/metrics?token=guess", {}, 401},
      {"the bearer token", "/metrics", {{"Authorization", "Bearer s3cret"}}, 200},
      {"the query token", "/metrics?token=s3cret", {}, 200},
  };
  for (const Case& c : cases) {
    auto response = Send("GET", c.path, "", c.headers);
    ASSERT_TRUE(response) << c.what;
    EXPECT_EQ(response->status, c.status) << c.what;
    if (c.status == 401) {
      EXPECT_EQ(response->get_header_value("WWW-Authenticate"), "Bearer") << c.what;
      EXPECT_EQ(response->body.find("qv_agent"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(response->body, kRendered) << c.what;
      EXPECT_EQ(response->get_header_value("Content-Type"), "text/plain; version=0.0.4");
    }
  }
  EXPECT_EQ(log.Text().find("s3cre"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("guess"), std::string::npos) << log.Text();
}

// Without a token the server listens on loopback only, and anyone there may scrape; Host and
// Origin still guard it against another site's page.
TEST_F(MetricsApiTest, WithoutATokenHostAndOriginStillGuardIt) {
  registry.Add("qv_agent_frames_total", "Frames.", frames);
  frames.Add(7);
  StartServer(MetricsConfig(""));
  auto plain = Send("GET", "/metrics");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body, kRendered);
  auto rebound = Send("GET", "/metrics", "", {{"Host", "evil.example"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  auto foreign = Send("GET", "/metrics", "", {{"Origin", "https://evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
}

TEST_F(MetricsApiTest, AServerWithoutMetricsHasNoSuchRoute) {
  StartServer(Config(""));
  auto response = Send("GET", "/metrics");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
}

// Every family of the agent follows the naming rules a Prometheus user relies on: one prefix,
// counters in _total, the unit in the name of a duration or a ratio.
TEST(AgentMetricsTest, NamesFollowThePrometheusConventions) {
  AgentMetrics metrics;
  std::istringstream text(metrics.registry.Render());
  std::vector<std::string> names;
  for (std::string line; std::getline(text, line);) {
    if (!line.starts_with("# TYPE ")) continue;
    std::istringstream fields(line.substr(7));
    std::string name, type;
    fields >> name >> type;
    names.push_back(name);
    EXPECT_TRUE(name.starts_with("qv_agent_")) << name;
    EXPECT_EQ(type == "counter", name.ends_with("_total")) << name;
  }
  for (const char* expected :
       {"qv_agent_sessions_total", "qv_agent_sessions_active", "qv_agent_video_encode_seconds",
        "qv_agent_rtt_seconds", "qv_agent_packet_loss_ratio", "qv_agent_control_messages_total"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
}

}  // namespace
}  // namespace qv::app::testing

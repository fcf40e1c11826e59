#include "qvsignal/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_dir.h"

namespace qv::signal_server {
namespace {

// Takes the list by value because it puts the program's name in front. The pointers are collected
// only after that, since the insertion may move the strings, and argc leaves out the closing null.
Result<ServerOptions> Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "qvsignal");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data());
}

class SignalOptionsTest : public ::testing::Test {
 protected:
  qv::testing::TestDir dir_;
  std::string secret_ = dir_.Write("secret", "sixteen bytes ok\r\nsecond line ignored\n");
  std::string short_ = dir_.Write("short", "fifteen bytes!!\n");
  std::string turn_secret_ = dir_.Write("turn-secret", "coturn-secret\r\n");
  std::string turn_password_ = dir_.Write("turn-password", "p@ss:w/rd\nsecond line\n");
  std::string empty_ = dir_.Write("empty", "\nsecond line\n");
};

TEST_F(SignalOptionsTest, DefaultsAndEveryOption) {
  auto defaults = Parse({"--secret-file", secret_});
  ASSERT_TRUE(defaults) << defaults.error().message();
  EXPECT_EQ(defaults->address, "127.0.0.1");
  EXPECT_EQ(defaults->port, 8443);
  EXPECT_EQ(defaults->secret, "sixteen bytes ok");
  EXPECT_FALSE(defaults->tls());
  EXPECT_EQ(defaults->ping_interval, std::chrono::seconds(20));
  EXPECT_EQ(defaults->issue_agent_credential, "");
  EXPECT_EQ(defaults->issue_ticket, "");
  EXPECT_EQ(defaults->ticket_ttl, std::chrono::hours(12));

  auto ticket = Parse({"--secret-file", secret_, "--issue-ticket=desk", "--ttl", "60"});
  ASSERT_TRUE(ticket) << ticket.error().message();
  EXPECT_EQ(ticket->issue_ticket, "desk");
  EXPECT_EQ(ticket->ticket_ttl, std::chrono::seconds(60));

  EXPECT_EQ(defaults->max_links, 4096u);
  EXPECT_EQ(defaults->max_per_address, 64u);
  EXPECT_EQ(defaults->max_opening, 256u);
  EXPECT_EQ(defaults->max_message, 65536u);
  EXPECT_EQ(defaults->max_queued, 1048576u);
  EXPECT_EQ(defaults->offers_per_minute, 30);

  auto all =
      Parse({"--listen=[::]:9443", "--cert", "c.pem", "--key=k.pem", "--secret-file", secret_,
             "--ping-interval", "5", "--max-links", "100", "--max-per-address=5", "--max-opening",
             "7", "--max-message", "8192", "--max-queued", "65536", "--offers-per-minute", "12"});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->address, "::");
  EXPECT_EQ(all->port, 9443);
  EXPECT_TRUE(all->tls());
  EXPECT_EQ(all->key_file, "k.pem");
  EXPECT_EQ(all->ping_interval, std::chrono::seconds(5));
  EXPECT_EQ(all->max_links, 100u);
  EXPECT_EQ(all->max_per_address, 5u);
  EXPECT_EQ(all->max_opening, 7u);
  EXPECT_EQ(all->max_message, 8192u);
  EXPECT_EQ(all->max_queued, 65536u);
  EXPECT_EQ(all->offers_per_minute, 12);
}

TEST_F(SignalOptionsTest, IceServersForThePages) {
  auto none = Parse({"--secret-file", secret_});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->ice.empty());

  auto timed = Parse({"--secret-file", secret_, "--stun-server", "stun:s.example:3478",
                      "--stun-server=stun:[2001:db8::1]", "--turn-server",
                      "turn:r.example:3478?transport=udp", "--turn-server=turns:r.example:5349",
                      "--turn-secret-file", turn_secret_, "--turn-ttl", "600"});
  ASSERT_TRUE(timed) << timed.error().message();
  EXPECT_EQ(timed->ice.stun_urls,
            (std::vector<std::string>{"stun:s.example:3478", "stun:[2001:db8::1]"}));
  EXPECT_EQ(timed->ice.turn_urls, (std::vector<std::string>{"turn:r.example:3478?transport=udp",
                                                            "turns:r.example:5349"}));
  EXPECT_EQ(timed->ice.turn_secret, "coturn-secret");
  EXPECT_EQ(timed->ice.turn_ttl, std::chrono::seconds(600));

  auto fixed = Parse({"--secret-file", secret_, "--turn-server", "turn:198.18.0.3",
                      "--turn-username", "quorvex", "--turn-password-file", turn_password_});
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_TRUE(fixed->ice.stun_urls.empty());
  EXPECT_EQ(fixed->ice.turn_username, "quorvex");
  EXPECT_EQ(fixed->ice.turn_password, "p@ss:w/rd");
  EXPECT_EQ(fixed->ice.turn_secret, "");
  EXPECT_FALSE(fixed->ice.turn_ttl);
}

TEST_F(SignalOptionsTest, RefusesBadIceServers) {
  const std::string relay = "turn:r.example:3478";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--stun-server", "stun:ok:1", "--stun-server", "stun://s:1"},
       "--stun-server 2 of 2: it is written stun:HOST:PORT, without //"},
      {{"--stun-server", "turn:r:1"}, "--stun-server 1 of 1: it is not a stun: URL"},
      {{"--turn-server", "turn:r:99999", "--turn-secret-file", turn_secret_},
       "--turn-server 1 of 1: its port is not 1 to 65535"},
      {{"--turn-server", "turn:quorvex:Hunter2@r.example", "--turn-secret-file", turn_secret_},
       "--turn-server 1 of 1: credentials belong in --turn-username and --turn-password-file or "
       "--turn-secret-file, not in the URL"},
      {{"--turn-server", relay},
       "--turn-server needs --turn-username with --turn-password-file, "
       "or --turn-secret-file"},
      {{"--turn-server", relay, "--turn-username", "u"},
       "--turn-server needs --turn-username with --turn-password-file, or --turn-secret-file"},
      {{"--turn-server", relay, "--turn-password-file", turn_password_},
       "--turn-server needs --turn-username with --turn-password-file, or --turn-secret-file"},
      {{"--turn-server", relay, "--turn-secret-file", turn_secret_, "--turn-username", "u",
        "--turn-password-file", turn_password_},
       "--turn-secret-file and --turn-password-file: one or the other"},
      {{"--turn-server", relay, "--turn-secret-file", turn_secret_, "--turn-username", "u"},
       "--turn-username goes with --turn-password-file: with --turn-secret-file each page's user "
       "name is the agent it watches"},
      {{"--turn-server", relay, "--turn-username", "u", "--turn-password-file", turn_password_,
        "--turn-ttl", "60"},
       "--turn-ttl goes with --turn-secret-file"},
      {{"--turn-secret-file", turn_secret_},
       "TURN credentials or --turn-ttl without --turn-server"},
      {{"--stun-server", "stun:s:1", "--turn-ttl", "60"},
       "TURN credentials or --turn-ttl without --turn-server"},
      {{"--turn-server", relay, "--turn-secret-file", turn_secret_, "--turn-ttl", "0"},
       "--turn-ttl wants a whole number from 1 to 31622400, not \"0\""},
      {{"--turn-server", relay, "--turn-secret-file", dir_.path() + "/none"},
       "cannot read the TURN secret file \"" + dir_.path() + "/none\""},
      {{"--turn-server", relay, "--turn-username", "u", "--turn-password-file", empty_},
       "the TURN password file \"" + empty_ + "\" has an empty first line"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--secret-file", secret_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto parsed = Parse(args);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error().message(), c.error);
    EXPECT_EQ(parsed.error().message().find("Hunter2"), std::string::npos);
  }
}

// Beyond loopback the metrics need a token; on loopback they may go without one.
TEST_F(SignalOptionsTest, MetricsListener) {
  auto none = Parse({"--secret-file", secret_});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->metrics_address, "");
  auto local = Parse({"--secret-file", secret_, "--metrics-listen", "127.0.0.1:9100"});
  ASSERT_TRUE(local) << local.error().message();
  EXPECT_EQ(local->metrics_address, "127.0.0.1");
  EXPECT_EQ(local->metrics_port, 9100);
  EXPECT_EQ(local->metrics_token, "");
  auto remote = Parse(
      {"--secret-file", secret_, "--metrics-listen=[::]:9100", "--metrics-token-file", secret_});
  ASSERT_TRUE(remote) << remote.error().message();
  EXPECT_EQ(remote->metrics_address, "::");
  EXPECT_EQ(remote->metrics_token, "sixteen bytes ok");
}

TEST_F(SignalOptionsTest, RefusesBadCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "--secret-file is required"},
      {{"--secret-file", short_}, "the secret file \"" + short_ + "\" holds fewer than 16 bytes"},
      {{"--secret-file", dir_.path() + "/none"},
       "cannot read the secret file \"" + dir_.path() + "/none\""},
      {{"--token-file", secret_},
       "--token-file is gone: give --secret-file, and give agents their credential and viewers "
       "a ticket (see --help)"},
      {{"--secret-file", secret_, "--issue-ticket=a", "--issue-agent-credential=a"},
       "--issue-agent-credential and --issue-ticket: one at a time"},
      {{"--secret-file", secret_, "--ttl", "0"},
       "--ttl wants a whole number from 1 to 31622400, not \"0\""},
      {{"--secret-file", secret_, "--listen", "0.0.0.0:8443"},
       "plain WebSocket only on a loopback address: give --cert and --key"},
      {{"--secret-file", secret_, "--cert", "c.pem"}, "--cert and --key go together"},
      {{"--secret-file", secret_, "--listen", "localhost:1"},
       "--listen: \"localhost\" is not an IP address"},
      {{"--secret-file", secret_, "--listen", "127.0.0.1"}, "--listen wants ADDRESS:PORT"},
      {{"--secret-file", secret_, "--listen", "127.0.0.1:70000"},
       "--listen port wants a whole number from 0 to 65535, not \"70000\""},
      {{"--secret-file", secret_, "--ping-interval", "0"},
       "--ping-interval wants a whole number from 1 to 3600, not \"0\""},
      {{"--secret-file", secret_, "--max-opening", "0"},
       "--max-opening wants a whole number from 1 to 1048576, not \"0\""},
      {{"--secret-file", secret_, "--max-message", "1k"},
       "--max-message wants a whole number from 4096 to 16777216, not \"1k\""},
      {{"--secret-file", secret_, "extra"}, "unexpected argument \"extra\""},
      {{"--secret-file", secret_, "--metrics-listen", "0.0.0.0:9100"},
       "--metrics-listen on an address other than loopback needs --metrics-token-file"},
      {{"--secret-file", secret_, "--metrics-listen", "[::]:9100"},
       "--metrics-listen on an address other than loopback needs --metrics-token-file"},
      {{"--secret-file", secret_, "--metrics-token-file", secret_},
       "--metrics-token-file without --metrics-listen"},
      {{"--secret-file", secret_, "--metrics-listen", "127.0.0.1:9100", "--metrics-token-file",
        empty_},
       "the metrics token file \"" + empty_ + "\" has an empty first line"},
      {{"--secret-file", secret_, "--metrics-listen", "9100"},
       "--metrics-listen wants ADDRESS:PORT"},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

TEST_F(SignalOptionsTest, ReplicasAndPools) {
  auto defaults = Parse({"--secret-file", secret_});
  ASSERT_TRUE(defaults) << defaults.error().message();
  EXPECT_FALSE(defaults->redis());
  EXPECT_EQ(defaults->presence_ttl, std::chrono::seconds(10));
  EXPECT_EQ(defaults->claim_ticket_ttl, std::chrono::seconds(300));
  EXPECT_EQ(defaults->claim_timeout, std::chrono::seconds(120));

  struct Case {
    std::string redis;
    std::string host;
    std::string port;
  };
  const Case forms[] = {
      {"10.0.0.5:6379", "10.0.0.5", "6379"},
      {"redis://redis.qv.svc:6380", "redis.qv.svc", "6380"},
      {"redis://[::1]:6379/", "::1", "6379"},
  };
  for (const Case& c : forms) {
    auto parsed = Parse({"--secret-file", secret_, "--redis", c.redis, "--redis-password-file",
                         turn_password_, "--presence-ttl", "4", "--claim-ticket-ttl=60",
                         "--claim-timeout", "30"});
    ASSERT_TRUE(parsed) << c.redis << ": " << parsed.error().message();
    EXPECT_EQ(parsed->redis_host, c.host);
    EXPECT_EQ(parsed->redis_port, c.port);
    EXPECT_EQ(parsed->redis_password, "p@ss:w/rd");
    EXPECT_EQ(parsed->presence_ttl, std::chrono::seconds(4));
    EXPECT_EQ(parsed->claim_ticket_ttl, std::chrono::seconds(60));
    EXPECT_EQ(parsed->claim_timeout, std::chrono::seconds(30));
  }
  auto pool = Parse({"--secret-file", secret_, "--issue-pool-credential=web-eu"});
  ASSERT_TRUE(pool) << pool.error().message();
  EXPECT_EQ(pool->issue_pool_credential, "web-eu");

  const std::vector<std::string> refused[] = {
      {"--redis", "6379"},
      {"--redis", "redis://user:pw@host:6379"},
      {"--redis", "host:0"},
      {"--redis", "redis://host:6379/2"},
      {"--redis-password-file", turn_password_},
      {"--redis", "h:1", "--redis-password-file", empty_},
      {"--presence-ttl", "2"},
      {"--issue-pool-credential", "web/eu"},
      {"--issue-claim-credential", ""},
      {"--issue-pool-credential", "a", "--issue-claim-credential", "a"},
  };
  for (const auto& args : refused) {
    std::vector<std::string> all = {"--secret-file", secret_};
    all.insert(all.end(), args.begin(), args.end());
    EXPECT_FALSE(Parse(all)) << args[0] << " " << args[1];
  }
}

}  // namespace
}  // namespace qv::signal_server

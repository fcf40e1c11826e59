#include "qvsignal/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_dir.h"

namespace qv::signal_server {
namespace {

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

  auto all = Parse({"--listen=[::]:9443", "--cert", "c.pem", "--key=k.pem", "--secret-file",
                    secret_, "--ping-interval", "5", "--max-links", "100", "--max-per-address=5",
                    "--max-opening", "7", "--max-message", "8192", "--max-queued", "65536",
                    "--offers-per-minute", "12"});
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
      {{"--secret-file", secret_, "--ttl", "0"}, "--ttl wants a whole number from 1 to 31622400, not \"0\""},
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
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.args);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error().message(), c.error);
  }
}

}  // namespace
}  // namespace qv::signal_server

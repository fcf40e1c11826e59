// The TURN relay settled from the command line: the turn-* options as the parser reads them,
// the credentials from options or files, the configurations refused, and log lines that never
// show a password or a secret.
#include "app/turn_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_dir.h"
#include "common/log_capture.h"

namespace qv::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kPassword = "p@ss:w/rd%2B+=";
constexpr const char* kSecret = "north-wind-secret";

Options Parsed(const std::vector<std::string>& arguments) {
  ParsedOptions parsed = ParseOptions(arguments, [](std::string_view) {});
  EXPECT_FALSE(parsed.error) << parsed.error->message();
  return parsed.options;
}

struct Accepted {
  std::vector<std::string> arguments;
  std::vector<std::string> urls;
  std::string username;
  std::string password;
  std::string secret;
};

TEST(TurnSettingsTest, TakesTheRelayAndItsCredentialsFromOptionsOrFiles) {
  testing::TestDir dir;
  const std::string password_file = dir.Write("password", std::string(kPassword) + "\r\nnext\n");
  const std::string secret_file = dir.Write("secret", std::string(kSecret) + "\n");
  const std::vector<Accepted> cases = {
      {{}, {}, "", "", ""},
      {{"-turn-server=turn:r.example:3478", "-turn-username=quorvex",
        std::string("-turn-password=") + kPassword},
       {"turn:r.example:3478"},
       "quorvex",
       kPassword,
       ""},
      // Repeated as -stun-server is, in command-line order, and with two dashes.
      {{"--turn-server", "turn:r.example:3478?transport=udp", "-turn-server=turns:r.example:5349",
        "-turn-username", "quorvex", "-turn-password-file=" + password_file},
       {"turn:r.example:3478?transport=udp", "turns:r.example:5349"},
       "quorvex",
       kPassword,
       ""},
      // With a secret the user name is only the name after the expiry: the agent id by default.
      {{"-turn-server=turn:r.example:3478", std::string("-turn-secret=") + kSecret},
       {"turn:r.example:3478"},
       "agent-7",
       "",
       kSecret},
      {{"-turn-server=turn:r.example:3478", "-turn-secret-file=" + secret_file,
        "-turn-username=viewer-relay"},
       {"turn:r.example:3478"},
       "viewer-relay",
       "",
       kSecret},
  };
  for (const Accepted& c : cases) {
    Result<rtc::TurnSettings> turn = TurnSettingsFrom(Parsed(c.arguments), "agent-7");
    ASSERT_TRUE(turn) << c.arguments.size() << ": " << turn.error().message();
    EXPECT_EQ(turn->urls, c.urls);
    EXPECT_EQ(turn->username, c.username);
    EXPECT_EQ(turn->password, c.password);
    EXPECT_EQ(turn->secret, c.secret);
  }
}

TEST(TurnSettingsTest, RefusesIncompleteOrContradictoryRelays) {
  testing::TestDir dir;
  const std::string empty_file = dir.Write("empty", "\n");
  const std::string secret_file = dir.Write("secret", std::string(kSecret) + "\n");
  const std::string url = "-turn-server=turn:r.example:3478";
  struct Refused {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const std::vector<Refused> cases = {
      {{url}, "needs -turn-username and -turn-password, or -turn-secret"},
      {{url, "-turn-username=quorvex"}, "needs -turn-username and -turn-password"},
      {{url, std::string("-turn-password=") + kPassword}, "needs -turn-username"},
      {{url, "-turn-username=u", std::string("-turn-password=") + kPassword,
        std::string("-turn-secret=") + kSecret},
       "a TURN password and a TURN secret are both given"},
      {{url, std::string("-turn-secret=") + kSecret, "-turn-secret-file=" + secret_file},
       "-turn-secret and -turn-secret-file are both given"},
      {{url, "-turn-username=u", std::string("-turn-password=") + kPassword,
        "-turn-password-file=" + secret_file},
       "-turn-password and -turn-password-file are both given"},
      {{url, "-turn-username=u", "-turn-password-file=" + dir.path() + "/missing"}, "missing"},
      {{url, "-turn-secret-file=" + empty_file}, "holds no secret on its first line"},
      {{url, "-turn-server=turn://r.example:3478", std::string("-turn-secret=") + kSecret},
       "-turn-server 2 of 2: it is written turn:HOST:PORT, without //"},
      {{std::string("-turn-server=turn:u:") + kPassword + "@r.example:3478",
        std::string("-turn-secret=") + kSecret},
       "-turn-server 1 of 1: credentials belong in -turn-username and -turn-password"},
  };
  for (const Refused& c : cases) {
    Result<rtc::TurnSettings> turn = TurnSettingsFrom(Parsed(c.arguments), "agent-7");
    ASSERT_FALSE(turn) << c.reason;
    EXPECT_THAT(turn.error().message(), HasSubstr(c.reason));
    EXPECT_THAT(turn.error().message(), Not(HasSubstr(kPassword)));
    EXPECT_THAT(turn.error().message(), Not(HasSubstr(kSecret)));
  }
}

TEST(TurnSettingsTest, LogsTheRelayButNeverItsPasswordOrSecret) {
  struct Logged {
    std::vector<std::string> arguments;
    std::string line;
    bool relay;
  };
  const std::vector<Logged> cases = {
      {{"-turn-server=turn:r.example:3478", "-turn-username=quorvex",
        std::string("-turn-password=") + kPassword},
       "✓ TURN relay: turn:r.example:3478 (user quorvex)\n",
       true},
      {{"-turn-server=turn:r.example:3478", "-turn-server=turns:r.example:5349",
        std::string("-turn-secret=") + kSecret},
       "✓ TURN relay: turn:r.example:3478, turns:r.example:5349 (time-limited credentials for "
       "agent-7)\n",
       true},
      {{"-turn-server=turn:r.example:3478", std::string("-turn-password=") + kPassword},
       "⚠️  TURN relay left out: a TURN relay needs -turn-username and -turn-password, or "
       "-turn-secret\n",
       false},
  };
  for (const Logged& c : cases) {
    testing::LogCapture log;
    rtc::TurnSettings turn = SettleTurn(Parsed(c.arguments), "agent-7");
    EXPECT_EQ(!turn.urls.empty(), c.relay) << c.line;
    EXPECT_THAT(log.Text(), HasSubstr(c.line));
    EXPECT_THAT(log.Text(), Not(HasSubstr(kPassword)));
    EXPECT_THAT(log.Text(), Not(HasSubstr(kSecret)));
  }
  testing::LogCapture quiet;
  EXPECT_TRUE(SettleTurn(Parsed({}), "agent-7").urls.empty());
  EXPECT_EQ(quiet.Text(), "");
}

}  // namespace
}  // namespace qv::app

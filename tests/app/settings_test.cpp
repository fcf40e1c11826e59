#include "app/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/test_dir.h"
#include "common/log_capture.h"

namespace qv::app {
namespace {

// A given id is used as it stands, while a host name gets the prefix "agent-". The host name
// arrives as a Result, so a failed lookup can be tested without touching the machine.
TEST(SettingsTest, AgentIdFallsBackToHostNameThenUnknown) {
  EXPECT_EQ(AgentIdFrom("given", std::string("box")), "given");
  EXPECT_EQ(AgentIdFrom("", std::string("box")), "agent-box");
  EXPECT_EQ(AgentIdFrom("", Result<std::string>(std::unexpected(Error("no name")))),
            "agent-unknown");
}

// One row: the two inputs, the id expected back, and pieces of text that must or must not be in
// the log. A target_pid of 0 means none was given.
struct SessionCase {
  std::string session_id;
  uint64_t target_pid;
  std::string settled;
  std::vector<std::string> logged;
  std::vector<std::string> not_logged;
};

TEST(SettingsTest, SessionIdComesFromSessionIdThenTargetPidThenDefault) {
  // The first row sets both inputs to show that the session id wins and the legacy warning stays
  // away. In the last row the refused id is still returned unchanged; the refusal shows only in
  // the log.
  const std::vector<SessionCase> cases = {
      {"abc", 77, "abc", {"✓ Session ID: abc"}, {"legacy", "Target PID"}},
      {"",
       77,
       "pid_77",
       {"⚠️  Using legacy target-pid mode. Consider using --session-id instead.\n",
        "✓ Target PID: 77\n"},
       {"Session ID"}},
      {"",
       0,
       "default",
       {"⚠️  No session-id specified. Shared memory will not work correctly.\n",
        "⚠️  Use --session-id=<uuid> to connect to qvdesk shared memory\n"},
       {"Session ID:"}},
      // Unsafe for a section name: refused by name, never echoed into the log.
      {"../x\nfake",
       0,
       "../x\nfake",
       {"✗ Invalid session id: invalid session id: byte 0x2F"},
       {"✓ Session ID", "fake"}},
  };
  for (const SessionCase& c : cases) {
    testing::LogCapture log;
    Options options;
    options.session_id = c.session_id;
    options.target_pid = c.target_pid;
    EXPECT_EQ(SettleSessionId(options), c.settled);
    for (const std::string& line : c.logged) EXPECT_TRUE(log.Contains(line)) << log.Text();
    for (const std::string& text : c.not_logged) EXPECT_FALSE(log.Contains(text)) << log.Text();
  }
}

TEST(SettingsTest, DeskUserIsTrustedBesidesTheAgentsOwnAndAMisnamedOneIsAnError) {
  Options options;
  auto own_only = SettleSectionTrust(options);
  ASSERT_TRUE(own_only);
  EXPECT_FALSE(own_only->desk_uid);

  testing::LogCapture log;
  options.desk_user = "root";
  auto by_name = SettleSectionTrust(options);
  ASSERT_TRUE(by_name) << by_name.error().message();
  EXPECT_EQ(by_name->desk_uid, 0u);
  EXPECT_TRUE(log.Contains("✓ Desk user: root (uid 0)\n")) << log.Text();

  options.desk_user = "qv-no-such-user";
  auto misnamed = SettleSectionTrust(options);
  ASSERT_FALSE(misnamed);
  EXPECT_EQ(misnamed.error().message(), "invalid desk-user: no user named \"qv-no-such-user\"");
}

TEST(SettingsTest, FrameRingIsNamedAfterTheSessionId) {
  // The name contains a single backslash; the second one is C++ escaping.
  EXPECT_EQ(FrameRingName("pid_77"), "Local\\qvdesk_capture_pid_77");
}

TEST(SettingsTest, ProfileLineShowsTheEffectiveProfile) {
  testing::LogCapture log;
  LogSettingsLines(LoadOptions(std::vector<std::string>{"-profile=gaming", "-fps=24"}), "agent-x");
  EXPECT_TRUE(log.Contains("Encoding Profile: video\n")) << log.Text();
  EXPECT_TRUE(log.Contains("Target FPS: 24\n"));
  EXPECT_FALSE(log.Contains("gaming"));
}

// Counts code points: the frame characters are three bytes each in UTF-8.
size_t Columns(const std::string& text) {
  size_t columns = 0;
  // Bytes of the form 10xxxxxx continue a character and are skipped. The frame character ║ is E2
  // 95 91, so only E2 is counted and it makes one column.
  for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
  return columns;
}

TEST(SettingsTest, BannerIsFourLinesOfEqualWidthWithTheTitleCentred) {
  testing::LogCapture log;
  LogBanner();
  std::string text = log.Text();
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // The prefix, a date of 10 characters, a space, a time of 8 and a space, is 20 bytes long.
    lines.push_back(text.substr(start + 20, end - start - 20));  // after the time prefix
  }
  // Must hold before lines[1] and lines[2] are read below.
  ASSERT_EQ(lines.size(), 4u);
  for (const std::string& line : lines) EXPECT_EQ(Columns(line), 42u) << line;
  // The title has 14 characters: 13 + 14 + 13 is 40, and the two frame characters make 42. The
  // version text has 15, so the odd space goes to its right, 12 before and 13 after.
  EXPECT_EQ(lines[1], "║" + std::string(13, ' ') + "Quorvex WebRTC" + std::string(13, ' ') + "║");
  EXPECT_EQ(lines[2], "║            VERSION: Vxxxx1             ║");
}

TEST(SettingsTest, OfferFileIsReadWhole) {
  testing::TestDir dir;
  struct Case {
    std::string path;
    std::string offer;
    std::string logged;
  } cases[] = {
      {dir.Write("offer.sdp", std::string("v=0\r\no=- 1\0x\r\n", 14)),
       std::string("v=0\r\no=- 1\0x\r\n", 14),
       "✓ Initial offer read from file. Will process immediately.\n"},
      // An empty offer file is read, and leaves no offer to answer.
      {dir.Write("empty.sdp", ""), "",
       "✓ Initial offer read from file. Will process immediately.\n"},
      {dir.path() + "/missing.sdp", "",
       "⚠️ Failed to read offer file: open " + dir.path() +
           "/missing.sdp: No such file or directory\n"},
      {dir.path(), "",
       "⚠️ Failed to read offer file: read " + dir.path() + ": Is a directory\n"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    // An empty file and a failed read both return an empty string, so only the log tells them
    // apart. A directory can be opened but not read, which is why its message says "read" where
    // the missing file's says "open".
    EXPECT_EQ(ReadInitialOffer(c.path), c.offer) << c.path;
    EXPECT_TRUE(log.Contains("📂 Reading initial offer from file: " + c.path + "\n"));
    EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
  }
}

struct TokenCase {
  std::vector<std::string> args;
  std::string token;  // when error is empty
  std::string error;  // a part of the error's text
};

TEST(SettingsTest, SessionTokenComesFromItsFileOrTheOption) {
  testing::TestDir dir;
  const std::string longest(4096, 'k');
  const std::string file = "-session-token-file=";
  const std::vector<TokenCase> cases = {
      {{file + dir.Write("lf", "s3cret\nsecond line\n")}, "s3cret", ""},
      {{file + dir.Write("crlf", "s3cret\r\nsecond line\r\n")}, "s3cret", ""},
      {{file + dir.Write("bare", "s3cret")}, "s3cret", ""},
      {{file + dir.Write("longest", longest + "\r\n")}, longest, ""},
      {{"-session-token=given"}, "given", ""},
      {{}, "", ""},
      {{file + dir.path() + "/missing"}, "", "/missing: No such file or directory"},
      {{file + dir.Write("empty", "")}, "", "holds no token on its first line"},
      {{file + dir.Write("blank", "\r\ns3cret\n")}, "", "holds no token on its first line"},
      {{file + dir.Write("long", longest + "k\n")}, "", "is longer than 4096 bytes"},
      {{file + dir.Write("both", "s3cret\n"), "-session-token=given"}, "", "both given"},
      // Parsing stopped before the token option: the agent would otherwise serve without it.
      {{"-nope", file + dir.Write("late", "s3cret\n")}, "", "where option parsing stopped"},
      {{"stray", "--session-token=given"}, "", "where option parsing stopped"},
  };
  for (const TokenCase& c : cases) {
    Options options = ParseOptions(c.args, [](std::string_view) {}).options;
    Result<std::string> token = EffectiveSessionToken(options);
    const std::string shown = c.args.empty() ? "no options" : c.args.back();
    if (c.error.empty()) {
      ASSERT_TRUE(token) << shown << ": " << token.error().message();
      EXPECT_EQ(*token, c.token) << shown;
    } else {
      ASSERT_FALSE(token) << shown;
      EXPECT_NE(token.error().message().find(c.error), std::string::npos)
          << shown << ": " << token.error().message();
      for (const char* secret : {"s3cret", "=given"}) {
        EXPECT_EQ(token.error().message().find(secret), std::string::npos) << "never echoed";
      }
    }
  }
}

}  // namespace
}  // namespace qv::app

#include "app/options.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/log_capture.h"

namespace qv::app {
namespace {

using Args = std::vector<std::string>;

// Keeps the parser's own output away from the test's standard error.
ParsedOptions Parse(const Args& args, std::string* parser_output = nullptr) {
  // With no string to collect into, the usage text is dropped. The lambda holds a plain pointer,
  // so the caller's string must outlive the parse.
  return ParseOptions(args, [parser_output](std::string_view text) {
    if (parser_output) parser_output->append(text);
  });
}

TEST(OptionsTest, DefaultsOfEveryOption) {
  ParsedOptions parsed = Parse({});
  ASSERT_FALSE(parsed.error);
  const Options& o = parsed.options;
  EXPECT_EQ(o.http_port, "9000");
  EXPECT_TRUE(o.stun_servers.empty());
  EXPECT_EQ(o.signaling, "wss://signal.quorvex.example/ws/agent");
  EXPECT_EQ(o.agent_id, "");
  EXPECT_EQ(o.profile, "video");
  EXPECT_EQ(o.fps, 10);
  EXPECT_EQ(o.app_path, "");
  EXPECT_FALSE(o.isolation);
  EXPECT_EQ(o.web_dir, "./web");
  EXPECT_EQ(o.log_file, "");
  EXPECT_EQ(o.session_token, "");
  EXPECT_EQ(o.session_token_file, "");
  EXPECT_EQ(o.target_pid, 0u);
  EXPECT_EQ(o.session_id, "");
  EXPECT_EQ(o.custom_codec, "vp8");
  EXPECT_EQ(o.custom_bitrate, 2000000);
  EXPECT_EQ(o.custom_keyframe, 150);
  EXPECT_EQ(o.custom_quality, 7);
  EXPECT_EQ(o.custom_cpu, 6);
  EXPECT_EQ(o.custom_threads, 2);
  EXPECT_EQ(o.offer_file, "");
  EXPECT_EQ(o.shm_timeout, 60);
  EXPECT_EQ(o.desk_user, "");
  EXPECT_FALSE(o.log_keys);
  EXPECT_TRUE(o.unparsed.empty());
}

TEST(OptionsTest, EveryOptionReachesItsOwnField) {
  ParsedOptions parsed = Parse({"-http-port=1",
                                "-stun-server=stun:a:1",
                                "-signaling=wss://s/ws/agent",
                                "-agent-id=ag",
                                "-profile=office",
                                "-fps=0",
                                "-app-path=app",
                                "-isolation",
                                "-web-dir=w",
                                "-log-file=l",
                                "-session-token=t",
                                "-session-token-file=tf",
                                "-target-pid=77",
                                "-session-id=abc",
                                "-custom-codec=h264",
                                "-custom-bitrate=3",
                                "-custom-keyframe=4",
                                "-custom-quality=5",
                                "-custom-cpu=6",
                                "-custom-threads=-7",
                                "-offer-file=o",
                                "-shm-timeout=-1",
                                "-allowed-origin=https://a.example",
                                "-allowed-host=agent.example",
                                "-allowed-origin=https://b.example:8443",
                                "-max-api-sessions=5",
                                "-desk-user=qvdesk",
                                "-log-keys",
                                "rest",
                                "-fps=2"});
  ASSERT_FALSE(parsed.error) << parsed.error->message();
  const Options& o = parsed.options;
  EXPECT_EQ(o.http_port, "1");
  EXPECT_EQ(o.stun_servers, Args{"stun:a:1"});
  EXPECT_EQ(o.signaling, "wss://s/ws/agent");
  EXPECT_EQ(o.agent_id, "ag");
  EXPECT_EQ(o.profile, "office");
  EXPECT_EQ(o.fps, 0);
  EXPECT_EQ(o.app_path, "app");
  EXPECT_TRUE(o.isolation);
  EXPECT_EQ(o.web_dir, "w");
  EXPECT_EQ(o.log_file, "l");
  EXPECT_EQ(o.session_token, "t");
  EXPECT_EQ(o.session_token_file, "tf");
  EXPECT_EQ(o.target_pid, 77u);
  EXPECT_EQ(o.session_id, "abc");
  EXPECT_EQ(o.custom_codec, "h264");
  EXPECT_EQ(o.custom_bitrate, 3);
  EXPECT_EQ(o.custom_keyframe, 4);
  EXPECT_EQ(o.custom_quality, 5);
  EXPECT_EQ(o.custom_cpu, 6);
  EXPECT_EQ(o.custom_threads, -7);
  EXPECT_EQ(o.offer_file, "o");
  EXPECT_EQ(o.shm_timeout, -1);
  EXPECT_EQ(o.desk_user, "qvdesk");
  EXPECT_TRUE(o.log_keys);
  EXPECT_EQ(o.unparsed, (Args{"rest", "-fps=2"}));
  EXPECT_EQ(o.allowed_origins, (Args{"https://a.example", "https://b.example:8443"}));
  EXPECT_EQ(o.allowed_hosts, Args{"agent.example"});
  EXPECT_EQ(o.max_api_sessions, 5);
}

TEST(OptionsTest, UsageShowsEveryOptionWithItsTypeHelpAndDefault) {
  std::string output;
  ParsedOptions parsed = Parse({"-h"}, &output);
  EXPECT_EQ(
      output,
      "Usage of qvwebrtc:\n"
      "  -agent-id string\n    \tAgent ID (default: hostname)\n"
      "  -allowed-host value\n    \tHost name under which the HTTP server is reached, e.g. "
      "through a proxy (can be used multiple times; localhost, loopback, the host name and the "
      "server's own addresses are always accepted)\n"
      "  -allowed-origin value\n    \tOrigin of another site's page that may use the HTTP API, "
      "as scheme://host:port (can be used multiple times; default: the agent's own page only)\n"
      "  -app-path string\n    \tApplication path to launch (not used - desk launches app)\n"
      "  -custom-bitrate int\n    \tCustom bitrate in bps (default 2000000)\n"
      "  -custom-codec string\n    \tCustom codec: vp8, h264, mjpeg, screenshare (default "
      "\"vp8\")\n"
      "  -custom-cpu int\n    \tCustom CPU usage (1-8) (default 6)\n"
      "  -custom-keyframe int\n    \tCustom keyframe interval (default 150)\n"
      "  -custom-quality int\n    \tCustom quality (1-10) (default 7)\n"
      "  -custom-threads int\n    \tCustom thread count (default 2)\n"
      "  -desk-user string\n    \tDesk's user (name or uid) whose shared memory is accepted "
      "besides the agent's own\n"
      "  -fps int\n    \tTarget frames per second (default 10)\n"
      "  -http-port string\n    \tHTTP listen port (default \"9000\")\n"
      "  -isolation\n    \tUse isolated WindowStation and Desktop (not used)\n"
      "  -log-file string\n    \tLog file path (if empty, logs to console)\n"
      "  -log-keys\n    \tLog the key codes of typed keys (debugging only: they spell "
      "passwords)\n"
      "  -max-api-sessions int\n    \tMost HTTP API sessions live at once (0: none) "
      "(default 3)\n"
      "  -offer-file string\n    \tPath to file containing initial WebRTC offer\n"
      "  -profile string\n    \tEncoding profile: general, office, gaming, video, custom (default "
      "\"video\")\n"
      "  -session-id string\n    \tSession ID for shared memory naming (required)\n"
      "  -session-token string\n    \tSession token for access validation (if empty, no "
      "validation)\n"
      "  -session-token-file string\n    \tFile whose first line is the session token "
      "(preferred: the process list shows -session-token to every local user)\n"
      "  -shm-timeout int\n    \tTimeout for shared memory connection in seconds (default 60)\n"
      "  -signaling string\n    \tSignaling server URL (default "
      "\"wss://signal.quorvex.example/ws/agent\")\n"
      "  -stun-server value\n    \tSTUN server URL (can be used multiple times)\n"
      "  -target-pid uint\n    \t[DEPRECATED] Target application PID - use session-id instead\n"
      "  -turn-password string\n    \tTURN password (prefer -turn-password-file: the process "
      "list shows it)\n"
      "  -turn-password-file string\n    \tFile whose first line is the TURN password\n"
      "  -turn-secret string\n    \tSecret shared with the TURN relay for time-limited "
      "credentials (coturn's static-auth-secret; prefer -turn-secret-file)\n"
      "  -turn-secret-file string\n    \tFile whose first line is the TURN shared secret\n"
      "  -turn-server value\n    \tTURN relay URL, turn:HOST:PORT[?transport=udp|tcp] or "
      "turns:HOST:PORT (can be used multiple times)\n"
      "  -turn-username string\n    \tTURN user name; with -turn-secret the name in the "
      "time-limited user name (default: the agent id)\n"
      "  -web-dir string\n    \tWeb UI directory path (default \"./web\")\n");
}

TEST(OptionsTest, ProfileIsAlwaysVideoAfterLoading) {
  // The value is valid and given as a separate argument, yet the loaded profile ignores it.
  EXPECT_EQ(LoadOptions(Args{"-profile", "gaming"}).profile, "video");
}

TEST(OptionsTest, StunServerOptionsReplaceTheDefaultsInOrder) {
  // Mixes the accepted spellings: one dash or two, and the value after a space or an equals sign.
  // The servers are not in alphabetical order, so sorting them would fail the test.
  Options given = LoadOptions(Args{"-stun-server", "stun:b:2", "--stun-server=stun:a:1"});
  EXPECT_EQ(EffectiveStunServers(given), (Args{"stun:b:2", "stun:a:1"}));

  Args defaults = EffectiveStunServers(LoadOptions(Args{}));
  // The size is asserted because the loop's port check depends on position: entries 0 to 2 use
  // port 19302 and entry 3 uses 3478.
  ASSERT_EQ(defaults.size(), 4u);
  for (size_t i = 0; i < defaults.size(); ++i) {
    EXPECT_TRUE(defaults[i].starts_with("stun:")) << defaults[i];
    EXPECT_TRUE(defaults[i].ends_with(i < 3 ? ":19302" : ":3478")) << defaults[i];
  }
}

// Parsing stops at the first error, so the -fps 30 that follows is not applied and fps stays at
// 10. The error does not stop the program from getting its options.
TEST(OptionsTest, ParseErrorsPrintUsageThenTheWarningAndStartUpGoesOn) {
  struct Case {
    Args args;
    std::string warning;
  } cases[] = {
      {{"-help", "-fps", "30"}, "⚠️ Flag parsing warning: flag: help requested\n"},
      {{"-nope", "-fps", "30"},
       "⚠️ Flag parsing warning: flag provided but not defined: -nope\n"},
  };
  for (const Case& c : cases) {
    // A fresh capture in each round keeps the usage text of one case from satisfying the search in
    // the next.
    testing::StdoutCapture out;
    // The parser's own text goes where the warning goes, so their order shows.
    Options options =
        LoadOptions(c.args, [](std::string_view text) { WriteWhole(STDOUT_FILENO, text); });
    std::string text = out.Text();
    size_t usage = text.find("Usage of qvwebrtc:\n");
    size_t warning = text.find(c.warning);
    // Both positions must be real before they are compared: npos is the largest size_t, so a
    // missing warning would otherwise pass the order check.
    ASSERT_NE(usage, std::string::npos) << text;
    ASSERT_NE(warning, std::string::npos) << text;
    EXPECT_LT(usage, warning);
    EXPECT_TRUE(text.ends_with(c.warning));
    EXPECT_EQ(options.fps, 10) << "options after the error keep their defaults";
    EXPECT_EQ(options.profile, "video");
  }
}

TEST(StringSliceTest, SetAppendsAndStringListsInBrackets) {
  stringSlice list;
  EXPECT_EQ(list.String(), "[]");
  ASSERT_TRUE(list.Set("a"));
  ASSERT_TRUE(list.Set("b c"));
  // The printed form is ambiguous, since the entry "b c" looks like two. The check on values()
  // shows that the list holds two entries and that Set does not split at spaces.
  EXPECT_EQ(list.String(), "[a b c]");
  EXPECT_EQ(list.values(), (Args{"a", "b c"}));
}

}  // namespace
}  // namespace qv::app

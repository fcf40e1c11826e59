/*
 * Checks the option parser and the number, bool and quoting helpers under it. Each parse case gets
 * a fresh ParserFixture, so no value carries over from one to the next; the table gives the
 * arguments and what the error, the options and the remaining arguments must be afterwards. The
 * usage tests compare the captured output as a whole, so a changed space or a changed order of
 * options fails them.
 */
#include "app/flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/internal/go_text.h"
#include "app/options.h"

namespace qv::app {
namespace {

// A parser with one option of each kind, whose output is kept for inspection.
struct ParserFixture {
  // Declared first, because members are initialised in order and the pointers below come from
  // calls on flags.
  FlagSet flags{"prog"};
  std::string output;
  stringSlice list;
  std::string* name = flags.String("name", "x", "a name");
  // The line break in the text makes the usage tests cover the indentation of a second line.
  int64_t* fps = flags.Int("fps", 10, "frames\nper second");
  uint64_t* pid = flags.Uint("pid", 0, "process");
  bool* on = flags.Bool("b", false, "switch");

  ParserFixture() {
    flags.Var(list, "s", "repeatable");
    flags.SetOutput([this](std::string_view text) { output.append(text); });
  }
};

// The defaults equal those of ParserFixture, so a case names only what its arguments change.
struct ParseCase {
  std::vector<std::string> args = {};
  std::optional<std::string> error = std::nullopt;
  int64_t fps = 10;
  bool on = false;
  std::string name = "x";
  std::vector<std::string> rest = {};
  std::string list = "[]";
};

class FlagSetParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FlagSetParseTest, ParsesLikeGoFlagInContinueOnErrorMode) {
  const ParseCase& c = GetParam();
  ParserFixture p;
  Status status = p.flags.Parse(c.args);
  if (c.error) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message(), *c.error);
  } else {
    EXPECT_TRUE(status) << status.error().message();
  }
  // These checks run after an error too: what was parsed before it stays set, as with "-b" ahead
  // of "--help".
  EXPECT_EQ(*p.fps, c.fps);
  EXPECT_EQ(*p.on, c.on);
  EXPECT_EQ(*p.name, c.name);
  EXPECT_EQ(p.flags.Args(), c.rest);
  EXPECT_EQ(p.list.String(), c.list);
}

// A repeated option replaces its value: "-fps=0x1f" gives 31, then "-fps 1_000" leaves 1000,
// whereas a repeated -s adds to its list. A lone "-" stays in the rest as an ordinary argument,
// but "--" is dropped. After an error, an unknown option such as "-x" is gone from the rest, while
// one with bad syntax such as "---fps" is still there.
INSTANTIATE_TEST_SUITE_P(
    Table, FlagSetParseTest,
    ::testing::Values(
        ParseCase{.args = {}}, ParseCase{.args = {"-fps", "30"}, .fps = 30},
        ParseCase{.args = {"--fps=30"}, .fps = 30},
        ParseCase{.args = {"-fps=0x1f", "-fps", "1_000"}, .fps = 1000},
        ParseCase{.args = {"-fps=-9223372036854775808"}, .fps = INT64_MIN},
        ParseCase{.args = {"-b"}, .on = true}, ParseCase{.args = {"--b=false"}},
        // A bool never takes the next argument; "false" ends the options instead.
        ParseCase{.args = {"-b", "false", "-fps", "3"}, .on = true, .rest = {"false", "-fps", "3"}},
        ParseCase{.args = {"-name", "-fps"}, .name = "-fps"},
        ParseCase{.args = {"-name="}, .name = ""}, ParseCase{.args = {"-name=a=b"}, .name = "a=b"},
        ParseCase{.args = {"-s", "a", "--s=b c"}, .list = "[a b c]"},
        ParseCase{.args = {"file", "-fps", "3"}, .rest = {"file", "-fps", "3"}},
        ParseCase{.args = {"-", "-fps", "3"}, .rest = {"-", "-fps", "3"}},
        ParseCase{.args = {"--", "-fps", "3"}, .rest = {"-fps", "3"}},
        ParseCase{.args = {"-fps", "abc"},
                  .error = "invalid value \"abc\" for flag -fps: parse error"},
        ParseCase{.args = {"-fps", "_1"},
                  .error = "invalid value \"_1\" for flag -fps: parse error"},
        ParseCase{
            .args = {"-fps=99999999999999999999"},
            .error = "invalid value \"99999999999999999999\" for flag -fps: value out of range"},
        ParseCase{.args = {"-pid", "-1"},
                  .error = "invalid value \"-1\" for flag -pid: parse error"},
        ParseCase{.args = {"-b=maybe"},
                  .error = "invalid boolean value \"maybe\" for -b: parse error"},
        ParseCase{.args = {"-fps"}, .error = "flag needs an argument: -fps"},
        // Parsing stops at the error: later options keep their defaults.
        ParseCase{.args = {"-x", "-fps", "30"},
                  .error = "flag provided but not defined: -x",
                  .rest = {"-fps", "30"}},
        ParseCase{.args = {"-b", "--help", "-fps", "3"},
                  .error = "flag: help requested",
                  .on = true,
                  .rest = {"-fps", "3"}},
        ParseCase{.args = {"-h"}, .error = "flag: help requested"},
        ParseCase{.args = {"---fps"}, .error = "bad flag syntax: ---fps", .rest = {"---fps"}},
        ParseCase{.args = {"-=1"}, .error = "bad flag syntax: -=1", .rest = {"-=1"}}));

// Options come sorted by name, not in the order of declaration, and zero defaults (0 for pid,
// false for b) are left out. The one-letter bool has its text on the same line; the others start a
// new line for it.
constexpr const char* kFixtureUsage =
    "Usage of prog:\n"
    "  -b\tswitch\n"
    "  -fps int\n"
    "    \tframes\n"
    "    \tper second (default 10)\n"
    "  -name string\n"
    "    \ta name (default \"x\")\n"
    "  -pid uint\n"
    "    \tprocess\n"
    "  -s value\n"
    "    \trepeatable\n";

TEST(FlagSetTest, ErrorIsPrintedBeforeTheUsageSummary) {
  ParserFixture p;
  ASSERT_FALSE(p.flags.Parse(std::vector<std::string>{"-nope"}));
  EXPECT_EQ(p.output, std::string("flag provided but not defined: -nope\n") + kFixtureUsage);
}

TEST(FlagSetTest, HelpRequestPrintsOnlyTheUsageSummary) {
  ParserFixture p;
  Status status = p.flags.Parse(std::vector<std::string>{"-help"});
  ASSERT_FALSE(status);
  EXPECT_TRUE(IsHelpRequest(status.error()));
  EXPECT_EQ(p.output, kFixtureUsage);
}

TEST(FlagSetTest, DeclaredHelpOptionIsAnOrdinaryOption) {
  ParserFixture p;
  // Once declared, "help" just sets its own value; it no longer ends the parse or prints the
  // usage.
  bool* help = p.flags.Bool("help", false, "show help");
  EXPECT_TRUE(p.flags.Parse(std::vector<std::string>{"-help"}));
  EXPECT_TRUE(*help);
  EXPECT_EQ(p.output, "");
}

struct NumberCase {
  std::string text;
  std::optional<uint64_t> value;  // none: refused
  std::string_view reason = internal::kParseError;
};

TEST(GoTextTest, UnsignedNumbersFollowGoBasePrefixesAndUnderscores) {
  // A leading 0 means octal: "017" is 1*8+7 = 15, and "08" fails because 8 is no octal digit. One
  // underscore may stand after a base prefix, as in "0x_1f" for 31, but not doubled or at the end.
  // UINT64_MAX is 2^64-1, so the next number is well formed and gives a range error, not a parse
  // error.
  const std::vector<NumberCase> cases = {
      {"0", 0},
      {"017", 15},
      {"0o17", 15},
      {"0b101", 5},
      {"0X1F", 31},
      {"0x_1f", 31},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt, internal::kRangeError},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"+5", std::nullopt},
      {"08", std::nullopt},
      {"1__0", std::nullopt},
      {"10_", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const NumberCase& c : cases) {
    auto parsed = internal::ParseUint(c.text);
    if (c.value) {
      EXPECT_EQ(parsed, *c.value) << c.text;
    } else {
      // Asserted first, since error() may only be read when there is no value.
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.reason) << c.text;
    }
  }
}

TEST(GoTextTest, SignedNumbersStopAtTheInt64Limits) {
  EXPECT_EQ(internal::ParseInt("+9223372036854775807"), INT64_MAX);
  // The magnitude 2^63 is accepted with a minus sign and out of range without one, so the limit
  // depends on the sign.
  EXPECT_EQ(internal::ParseInt("-0x8000000000000000"), INT64_MIN);
  EXPECT_EQ(internal::ParseInt("9223372036854775808").error(), internal::kRangeError);
  EXPECT_EQ(internal::ParseInt("-9223372036854775809").error(), internal::kRangeError);
  EXPECT_EQ(internal::ParseInt("-").error(), internal::kParseError);
}

TEST(GoTextTest, BoolsAcceptOnlyGoSpellings) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_EQ(internal::ParseBool(yes), true);
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_EQ(internal::ParseBool(no), false);
  // "tRUE" is here because a comparison that ignores case would wrongly accept it.
  for (const char* bad : {"", "yes", "tRUE", "2"}) EXPECT_FALSE(internal::ParseBool(bad)) << bad;
}

TEST(GoTextTest, QuoteEscapesQuotesBackslashesAndControlBytes) {
  // Byte 1 has no short escape and becomes \x01, while the two UTF-8 bytes of é pass through
  // unchanged.
  EXPECT_EQ(internal::Quote("a\"b\\c\n\x01é"), "\"a\\\"b\\\\c\\n\\x01é\"");
}

}  // namespace
}  // namespace qv::app

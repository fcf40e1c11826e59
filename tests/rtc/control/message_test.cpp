/*
 * Pins down how message text is decoded over an existing record and how numbers are read from
 * doubles and decimal strings. The decoding tests fill a record, decode into it and compare both
 * fields afterwards, so a refused text must also leave the record as it was. Error texts and
 * nesting depth get tests of their own, and the number helpers are run through tables of boundary
 * values.
 */
#include "rtc/control/message.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace qv::rtc::control {
namespace {

struct DecodeCase {
  const char* text;
  bool ok;
  const char* command;  // the record's command afterwards
  const char* data;     // the record's data afterwards, as JSON
};

// Each case starts from a record that holds the previous message {"command":"mousedown",...}.
TEST(WSSMessageTest, DecodesIntoTheRecordInPlace) {
  // Keys match in any letter case, a missing key keeps the old value, and the later of two equal
  // keys wins. A null command keeps the old one, while null data is stored as null. The last row
  // has a good command but a number beyond double's range, and still expects "mousedown": nothing
  // is stored unless the whole text decodes.
  const DecodeCase cases[] = {
      {R"({"command":"keydown","data":{"keyCode":65}})", true, "keydown", R"({"keyCode":65})"},
      {R"({"COMMAND":"keyup","Data":[1]})", true, "keyup", "[1]"},
      {R"({"data":{"x":1}})", true, "mousedown", R"({"x":1})"},
      {R"({"command":"wheel"})", true, "wheel", R"({"x":7})"},
      {R"({"command":null,"data":null})", true, "mousedown", "null"},
      {R"({"command":"a","Command":"b"})", true, "b", R"({"x":7})"},
      {R"({"other":1})", true, "mousedown", R"({"x":7})"},
      {R"({"command":5,"data":{}})", false, "mousedown", R"({"x":7})"},
      {R"({"command":["a"]})", false, "mousedown", R"({"x":7})"},
      {R"([1,2])", false, "mousedown", R"({"x":7})"},
      {R"(null)", false, "mousedown", R"({"x":7})"},
      {R"("text")", false, "mousedown", R"({"x":7})"},
      {R"({"command":"x",)", false, "mousedown", R"({"x":7})"},
      {"", false, "mousedown", R"({"x":7})"},
      {R"({"command":"x","data":1e400})", false, "mousedown", R"({"x":7})"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.text);
    WSSMessage message{"mousedown", Json::parse(R"({"x":7})")};
    Status decoded = DecodeInto(message, c.text);
    EXPECT_EQ(decoded.has_value(), c.ok);
    EXPECT_EQ(message.Command, c.command);
    EXPECT_EQ(message.Data.dump(), c.data);
  }
}

TEST(WSSMessageTest, DecodeErrorsNeverEchoTheText) {
  WSSMessage message;
  // The object is still open when the second line starts, so parsing fails right at the foreign
  // words, where an error message would be most likely to quote them.
  Status decoded = DecodeInto(message, "{\"command\":\"x\"\n2026/01/01 forged line");
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message().find("forged"), std::string::npos);
  EXPECT_EQ(decoded.error().message().find('\n'), std::string::npos);
}

// Copying and printing a JSON value recurse once per level: a channel's 64 KiB of brackets
// overflowed the stack of the thread that decodes it.
TEST(WSSMessageTest, TextNestedDeeperThan32LevelsIsRefusedUnparsed) {
  // The enclosing object is itself one level, hence levels - 1 brackets: nested(32, "1") is 31
  // arrays inside one object.
  const auto nested = [](int levels, const std::string& inner) {
    return R"({"command":"click","data":)" + std::string(levels - 1, '[') + inner +
           std::string(levels - 1, ']') + "}";
  };
  // Brackets inside a JSON string are not nesting. If the escaped quote were taken as the string's
  // end, the four brackets after it would bring 31 levels to 35 and the text would be refused.
  const std::string brackets_in_text = R"("[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\"[[[[")";
  struct {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(32, "1"), true},
      {nested(33, "1"), false},
      {nested(32'000, "1"), false},
      {nested(31, brackets_in_text), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    WSSMessage message{"mousedown", Json::parse(R"({"x":7})")};
    Status decoded = DecodeInto(message, c.text);
    // This has to be an ASSERT: error() below may only be read when decoding failed.
    ASSERT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error().message());
    if (!c.ok) {
      EXPECT_EQ(decoded.error().message(), "invalid JSON: nested deeper than 32 levels");
      EXPECT_EQ(message.Command, "mousedown");
    }
  }
}

TEST(WSSMessageTest, NumbersTruncateTowardZeroAndSaturate) {
  // Converting a NaN or an out-of-range double to int64_t is undefined in C++, so these rows need
  // explicit handling rather than a plain cast.
  const std::pair<double, int64_t> cases[] = {
      {100.7, 100},
      {-100.7, -100},
      {0.999, 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {-1e300, std::numeric_limits<int64_t>::min()},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (auto [value, expected] : cases) EXPECT_EQ(TruncToInt(value), expected) << value;
}

TEST(WSSMessageTest, ParsesDecimalTexts) {
  EXPECT_EQ(ParseDecimalInt("640"), 640);
  EXPECT_EQ(ParseDecimalInt("-10"), -10);
  EXPECT_EQ(ParseDecimalInt("+7"), 7);
  // "+-1" and "++1" catch a parser that strips a plus sign and then accepts another sign; the last
  // text exceeds every 64-bit integer.
  for (const char* bad :
       {"", "abc", "1.5", " 1", "1 ", "+-1", "++1", "-", "+", "0x10", "99999999999999999999"}) {
    EXPECT_FALSE(ParseDecimalInt(bad)) << bad;
  }
  EXPECT_EQ(ParseDecimalFloat("1024"), 1024.0);
  EXPECT_EQ(ParseDecimalFloat("-2.5"), -2.5);
  EXPECT_EQ(ParseDecimalFloat("1e3"), 1000.0);
  for (const char* bad : {"", "wide", "1e400", "12px"}) EXPECT_FALSE(ParseDecimalFloat(bad)) << bad;
}

}  // namespace
}  // namespace qv::rtc::control

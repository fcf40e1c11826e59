#include "common/go_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

TEST(GoValueTest, PrintsDecodedJsonAsGoPrintsItsMaps) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"type":"ping"})", "map[type:ping]"},
      {R"({"type":"webrtc-offer","sdp":"v=0","offer_id":"7"})",
       "map[offer_id:7 sdp:v=0 type:webrtc-offer]"},
      {R"({"b":{"z":1,"a":[1,"x",true]},"a":null})", "map[a:<nil> b:map[a:[1 x true] z:1]]"},
      {R"({"seq":1,"rate":1.5,"big":1e21,"small":0.00001,"at":1000000,"below":999999})",
       "map[at:1e+06 below:999999 big:1e+21 rate:1.5 seq:1 small:1e-05]"},
      {R"({"flag":false,"list":[],"empty":{},"text":""})",
       "map[empty:map[] flag:false list:[] text:]"},
      {R"([[1,2],[3]])", "[[1 2] [3]]"},
      {R"("plain text")", "plain text"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GoValueText(nlohmann::json::parse(c.json)), c.text) << c.json;
  }
}

TEST(GoValueTest, NumbersAreShortestFloat64Text) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {12345678901234567890.0, "1.2345678901234567e+19"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(GoFloatText(c.value), c.text) << c.text;
  // Integers and unsigned integers of the decoder are floats as well.
  EXPECT_EQ(GoValueText(nlohmann::json::parse("12345678901234567890")), "1.2345678901234567e+19");
  EXPECT_EQ(GoValueText(nlohmann::json::parse("-42")), "-42");
}

}  // namespace
}  // namespace qv

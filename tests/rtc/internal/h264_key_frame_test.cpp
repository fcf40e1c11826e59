#include "rtc/internal/h264_key_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qv::rtc::internal {
namespace {

TEST(H264KeyFrameTest, TheFirstSliceDecides) {
  struct Case {
    const char* what;
    std::vector<uint8_t> annexB;
    bool key;
  };
  const Case cases[] = {
      {"SPS, PPS, IDR",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 1, 0x65, 0x88},
       true},
      {"an IDR alone, three-byte start code", {0, 0, 1, 0x65, 0x88, 0x84}, true},
      {"AUD and SEI before the IDR",
       {0, 0, 0, 1, 0x09, 0xf0, 0, 0, 1, 0x06, 5, 1, 0, 0, 1, 0x25},
       true},
      {"a P slice", {0, 0, 0, 1, 0x41, 0x9a, 0x02}, false},
      {"a P slice before an IDR slice", {0, 0, 1, 0x21, 0x9a, 0, 0, 1, 0x65}, false},
      {"parameter sets only", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68}, false},
      {"no start code", {0x65, 0x88, 0x84, 0x00}, false},
      {"cut short after the start code", {0, 0, 1}, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsH264KeyFrame(c.annexB), c.key) << c.what;
}

}  // namespace
}  // namespace qv::rtc::internal

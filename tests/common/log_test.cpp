#include "common/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "common/log_capture.h"

namespace qv {
namespace {

TEST(LogTest, LinesStartWithLocalDateAndTimeAndEndWithNewline) {
  testing::LogCapture capture;
  log::Printf("✓ Session ID: %s", "abc");
  log::Line("already ended\n");
  std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ✓ Session ID: abc\n)"
                  R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} already ended\n)");
  EXPECT_TRUE(std::regex_match(capture.Text(), line)) << capture.Text();
}

TEST(LogTest, LinesFromManyThreadsNeverInterleave) {
  testing::LogCapture capture;
  const std::string payload(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) log::Printf("%s", payload.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  std::string text = capture.Text();
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(end - start, 20 + payload.size());
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
}  // namespace qv

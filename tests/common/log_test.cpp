/*
 * Checks the log's line format, its handling of the output descriptor and its behaviour under
 * several threads, by pointing the output at in-memory files. That output is shared by the whole
 * process, so each test puts the previous descriptor back, through LogCapture or by hand.
 */
#include "common/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string_view>
#include <thread>
#include <vector>

#include "common/log_capture.h"

namespace qv {
namespace {

// "2006/01/02 15:04:05 ": digits where the pattern has 9, the separators as they stand.
bool HasTimestampPrefix(std::string_view line) {
  // Twenty characters with the trailing space, which is why the tests below cut the message out at
  // offset 20.
  constexpr std::string_view pattern = "9999/99/99 99:99:99 ";
  if (line.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (pattern[i] == '9' ? !digit : line[i] != pattern[i]) return false;
  }
  return true;
}

TEST(LogTest, LinesStartWithLocalDateAndTimeAndEndWithNewline) {
  testing::LogCapture capture;
  log::Printf("✓ Session ID: %s", "abc");
  log::Line("already ended\n");
  std::string text = capture.Text();
  size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  // The second view runs to the end of the text, so comparing it also shows that a line already
  // ended gets no second newline.
  std::string_view first(text.data(), first_end + 1), second(text.data() + first_end + 1);
  EXPECT_TRUE(HasTimestampPrefix(first)) << text;
  EXPECT_TRUE(HasTimestampPrefix(second)) << text;
  EXPECT_EQ(first.substr(20), "✓ Session ID: abc\n");
  EXPECT_EQ(second.substr(20), "already ended\n");
}

// The caller's descriptor may close while other threads log; its number is then free for the
// next file opened (a socket just accepted, say), which must never receive a log line.
TEST(LogTest, ALineAfterTheCallersDescriptorClosedStillReachesItsFile) {
  const int previous = log::DupOutputFd();
  int first = ::memfd_create("first", 0);
  // Keeps the first file reachable for the check once its original number is closed.
  const int reader = ::dup(first);
  log::SetOutputFd(first);
  ::close(first);
  int reused = ::memfd_create("reused", 0);  // takes the number first had
  log::Printf("after the close");
  log::SetOutputFd(previous);
  ::close(previous);
  // Zero-filled, with one byte held back from the read, so the text stays terminated for the
  // string_view.
  char text[256] = {};
  EXPECT_GT(::pread(reader, text, sizeof text - 1, 0), 0);
  EXPECT_NE(std::string_view(text).find("after the close"), std::string_view::npos);
  // The file that took over the number must still be empty; a log that remembered only the number
  // would have written here.
  EXPECT_EQ(::pread(reused, text, sizeof text, 0), 0);
  ::close(reader);
  ::close(reused);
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
    // Each line is 20 + 3000 = 3020 characters before its newline; a line cut into by another
    // thread would have a different length.
    EXPECT_EQ(end - start, 20 + payload.size());
    start = end + 1;
    ++lines;
  }
  EXPECT_EQ(lines, 200u);
}

}  // namespace
}  // namespace qv

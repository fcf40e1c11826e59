/*
 * Writes three marks through a trace and compares the file's full text, with stage names, numbers
 * and newlines included.
 */
#include "common/frame_trace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace qv::frametrace {
namespace {

// The rewind matters because a duplicated descriptor shares its file offset with the writer, which
// leaves it at the end.
std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// bench/e2e/latency.js reads these lines: "<stage> <ring frame number> <microseconds>".
TEST(FrameTraceTest, WritesOneLinePerMarkInTheBenchsFormat) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // A second descriptor keeps the temporary file readable after the trace's block has ended, even
  // if the first stream is closed by then.
  std::FILE* reader = fdopen(dup(fileno(file)), "r");
  {
    FrameTrace trace(file);
    EXPECT_TRUE(trace.on());
    trace.Mark(Stage::kGrabbed, 41, 1'700'000'000'000'001);
    trace.Mark(Stage::kEncoded, 41, 1'700'000'000'004'000);
    trace.Mark(Stage::kSent, 41, 1'700'000'000'004'500);
  }
  EXPECT_EQ(Contents(reader),
            "grabbed 41 1700000000000001\n"
            "encoded 41 1700000000004000\n"
            "sent 41 1700000000004500\n");
  std::fclose(reader);
}

}  // namespace
}  // namespace qv::frametrace

#include "app/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "app/test_dir.h"
#include "common/log.h"
#include "common/log_capture.h"

namespace qv::app {
namespace {

// Whether text has the shape of pattern, where 9 stands for any digit and + for either sign.
bool Matches(std::string_view text, std::string_view pattern) {
  // Equal lengths keep pattern[i] in range below and reject a text with extra output after the
  // expected lines.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the shape is checked: 9999/99/99 accepts 2024/01/31 and also 0000/77/88.
    bool ok = pattern[i] == '9'   ? (text[i] >= '0' && text[i] <= '9')
              : pattern[i] == '+' ? (text[i] == '+' || text[i] == '-')
                                  : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

TEST(LogFileTest, AppendsAndTakesOverLoggerAndStdoutButNotTheConsoleCopy) {
  testing::TestDir dir;
  std::string path = dir.Write("agent.log", "earlier run\n");
  // The capture has to stand before Open, so that the console copy Open sets aside leads into it.
  testing::StdoutCapture console;
  {
    auto file = LogFile::Open(path);
    ASSERT_TRUE(file) << file.error().message();
    log::Printf("logged");
    Stdoutf("printed\n");
    // This goes past the takeover: the line must reach the console capture and be absent from the
    // file's text.
    WriteWhole(ConsoleStdoutFd(), "request log\n");
    (*file)->Close();
  }
  std::string text = testing::ReadFile(path);
  EXPECT_TRUE(
      Matches(text,
              "earlier run\n"
              "9999/99/99 99:99:99 === qvwebrtc.exe started at 9999-99-99T99:99:99+99:99 ===\n"
              "9999/99/99 99:99:99 logged\n"
              "printed\n"))
      << text;
  EXPECT_EQ(console.Text(), "request log\n");
}

// A child process (the agent starts none today, a library may) must not inherit the console's
// copy of standard output.
TEST(LogFileTest, TheConsoleCopyClosesOnExec) {
  testing::TestDir dir;
  auto file = LogFile::Open(dir.Write("agent.log", ""));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_TRUE(::fcntl(ConsoleStdoutFd(), F_GETFD) & FD_CLOEXEC);
  (*file)->Close();
}

// The log shows what viewers did: other local users must not read it, whatever the umask.
TEST(LogFileTest, NewFileIsOwnerOnlyEvenUnderAWideUmask) {
  testing::TestDir dir;
  mode_t mask = ::umask(0);
  auto file = LogFile::Open(dir.path() + "/new.log");
  ::umask(mask);
  ASSERT_TRUE(file);
  (*file)->Close();
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() + "/new.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A link planted where the log goes would have the agent append to, or create, the file it
// points at.
TEST(LogFileTest, SymbolicLinkIsRefusedAndLoggingStaysOnTheConsole) {
  testing::TestDir dir;
  const std::string existing = dir.Write("victim", "untouched\n");
  const std::string missing = dir.path() + "/made-by-the-agent";
  for (const std::string& target : {existing, missing}) {
    const std::string path = dir.path() + "/agent.log";
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    testing::LogCapture log;
    EXPECT_EQ(SetUpLogFile(path), nullptr);
    EXPECT_TRUE(log.Contains("⚠️ Error opening log file: open " + path +
                             ": a symbolic link, refused. Falling back to console logging.\n"))
        << log.Text();
  }
  EXPECT_EQ(testing::ReadFile(existing), "untouched\n");
  EXPECT_NE(::access(missing.c_str(), F_OK), 0);
}

TEST(LogFileTest, UnwritablePathLeavesEverythingOnTheConsoleWithoutStartLine) {
  testing::TestDir dir;
  // The parent directory does not exist, so opening fails with ENOENT even for a user whom
  // permission bits would not stop.
  const std::string path = dir.path() + "/missing-dir/agent.log";
  testing::LogCapture log;
  testing::StdoutCapture out;
  EXPECT_EQ(SetUpLogFile(path), nullptr);
  Stdoutf("still on the console\n");
  EXPECT_TRUE(log.Contains("⚠️ Error opening log file: open " + path +
                           ": No such file or directory. Falling back to console logging.\n"))
      << log.Text();
  EXPECT_FALSE(log.Contains("started at"));
  EXPECT_EQ(out.Text(), "still on the console\n");
}

TEST(LogFileTest, EmptyPathMeansTheConsole) {
  testing::LogCapture log;
  EXPECT_EQ(SetUpLogFile(""), nullptr);
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace qv::app

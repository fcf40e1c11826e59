#include "app/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "common/strings.h"

namespace qv::app {

Result<std::unique_ptr<LogFile>> LogFile::Open(const std::string& path) {
  // The log holds what viewers did: owner-only. A link in its place could point the agent's
  // writes at any file its user may write, so the last component is never followed.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const char* reason = errno == ELOOP ? "a symbolic link, refused" : std::strerror(errno);
    return Fail(Sprintf("open %s: %s", path.c_str(), reason));
  }
  // The HTTP request log keeps printing to the console after fd 1 has moved to the file.
  KeepConsoleStdout();
  int saved_stdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(fd, STDOUT_FILENO);
  std::unique_ptr<LogFile> file(new LogFile(fd, log::DupOutputFd(), saved_stdout));
  log::SetOutputFd(fd);
  log::Printf("=== qvwebrtc.exe started at %s ===", Rfc3339Local(std::time(nullptr)).c_str());
  return file;
}

LogFile::LogFile(int fd, int previous_log_fd, int saved_stdout)
    : fd_(fd), previous_log_fd_(previous_log_fd), saved_stdout_(saved_stdout) {}

LogFile::~LogFile() { Close(); }

void LogFile::Close() {
  if (fd_ < 0) return;
  // The logger keeps a descriptor of its own, so closing ours below cannot race a line.
  log::SetOutputFd(previous_log_fd_);
  ::close(previous_log_fd_);
  if (saved_stdout_ >= 0) {
    ::dup2(saved_stdout_, STDOUT_FILENO);
    ::close(saved_stdout_);
  }
  ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<LogFile> SetUpLogFile(const std::string& path) {
  if (path.empty()) return nullptr;
  auto file = LogFile::Open(path);
  if (!file) {
    log::Printf("⚠️ Error opening log file: %s. Falling back to console logging.",
                file.error().message().c_str());
    return nullptr;
  }
  return std::move(file).value();
}

}  // namespace qv::app

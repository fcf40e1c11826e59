#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/strings.h"

namespace qv {
namespace {

std::atomic<int> g_console_stdout_fd{STDOUT_FILENO};

// A descriptor of the logger's own, above the standard three; standard error itself when no
// descriptor is left.
int LoggerFd() {
  static const int fd = [] {
    int own = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    return own >= 0 ? own : STDERR_FILENO;
  }();
  return fd;
}

std::string TimestampPrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(text, n);
}

std::string FormatLine(std::string_view message) {
  std::string line = TimestampPrefix();
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  return line;
}

}  // namespace

void WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void Stdoutf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = Vsprintf(format, args);
  va_end(args);
  WriteWhole(STDOUT_FILENO, text);
}

void KeepConsoleStdout() {
  int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0) g_console_stdout_fd.store(copy);
}

int ConsoleStdoutFd() { return g_console_stdout_fd.load(); }

namespace log {

void Line(std::string_view message) { WriteWhole(LoggerFd(), FormatLine(message)); }

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Vsprintf(format, args);
  va_end(args);
  Line(message);
}

void Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Vsprintf(format, args);
  va_end(args);
  Line(message);
  std::_Exit(1);
}

// Replacing what the logger's descriptor refers to is one atomic step for the kernel: a line
// being written meanwhile goes whole to the old file or whole to the new one.
void SetOutputFd(int fd) {
  if (fd != LoggerFd()) ::dup3(fd, LoggerFd(), O_CLOEXEC);
}

int DupOutputFd() { return ::fcntl(LoggerFd(), F_DUPFD_CLOEXEC, 3); }

}  // namespace log
}  // namespace qv

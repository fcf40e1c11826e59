#include "common/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/strings.h"

namespace qv {
namespace {

std::atomic<int> g_log_fd{STDERR_FILENO};
std::atomic<int> g_console_stdout_fd{STDOUT_FILENO};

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
  int copy = ::dup(STDOUT_FILENO);
  if (copy >= 0) g_console_stdout_fd.store(copy);
}

int ConsoleStdoutFd() { return g_console_stdout_fd.load(); }

namespace log {

void Line(std::string_view message) { WriteWhole(g_log_fd.load(), FormatLine(message)); }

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

void SetOutputFd(int fd) { g_log_fd.store(fd); }
int OutputFd() { return g_log_fd.load(); }

}  // namespace log
}  // namespace qv

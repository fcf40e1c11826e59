// The log file of start-up: opened for appending (never truncated), it takes over the logger and
// the process's standard output, while the console's standard output is kept for the writers
// that must stay there. Standard error stays on the console.
//
// Opened and closed on the main thread; the logger itself is safe from any thread.
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include "common/error.h"

namespace qv::app {

class LogFile {
 public:
  // Opens path (created with mode 0600; a symbolic link is refused), redirects the logger and
  // fd 1 to it and logs the start line. An existing file keeps its mode.
  [[nodiscard]] static Result<std::unique_ptr<LogFile>> Open(const std::string& path);

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Puts the logger and fd 1 back where they were and closes the file.
  void Close();

 private:
  LogFile(int fd, int previous_log_fd, int saved_stdout);
  int fd_;
  int previous_log_fd_;
  int saved_stdout_;
};

// An empty path means the console. A file that cannot be opened is logged and leaves logging on
// the console; null then.
std::unique_ptr<LogFile> SetUpLogFile(const std::string& path);


}  // namespace qv::app

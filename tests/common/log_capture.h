// Captures the process-wide log while a test runs, so it can check the lines written.
#pragma once

#include <string>

namespace qv::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged since the capture began.
  std::string Text() const;
  bool Contains(const std::string& fragment) const;

 private:
  int fd_ = -1;
  int previous_fd_ = -1;
};

// Captures what the process writes to its standard output (fd 1) meanwhile.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Text() const;

 private:
  int fd_ = -1;
  int saved_stdout_ = -1;
};

}  // namespace qv::testing

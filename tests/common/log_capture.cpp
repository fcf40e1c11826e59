/*
 * Redirects the log or standard output into an in-memory file for an object's lifetime, and reads
 * that file back on request. Each constructor saves the current target before switching, and each
 * destructor restores it before closing the descriptors, so nested captures must end in reverse
 * order of their creation.
 */
#include "common/log_capture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "common/log.h"

namespace qv::testing {
namespace {

std::string ReadAll(int fd) {
  std::string text;
  char chunk[4096];
  for (off_t offset = 0;;) {
    // pread leaves the file position alone, so the text can be read repeatedly while writing
    // continues.
    ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

// Appending, as a log file is opened, so concurrent whole-line writes never overwrite each other.
int AppendingMemfd(const char* name) {
  int fd = ::memfd_create(name, 0);
  ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

}  // namespace

LogCapture::LogCapture() : fd_(AppendingMemfd("log-capture")), previous_fd_(log::DupOutputFd()) {
  log::SetOutputFd(fd_);
}

LogCapture::~LogCapture() {
  log::SetOutputFd(previous_fd_);
  ::close(previous_fd_);
  ::close(fd_);
}

std::string LogCapture::Text() const { return ReadAll(fd_); }

bool LogCapture::Contains(const std::string& fragment) const {
  return Text().find(fragment) != std::string::npos;
}

StdoutCapture::StdoutCapture()
    : fd_(AppendingMemfd("stdout-capture")), saved_stdout_(::dup(STDOUT_FILENO)) {
  // Text buffered before the capture goes to the old target first; otherwise it would land in the
  // captured text.
  std::fflush(stdout);
  ::dup2(fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  ::dup2(saved_stdout_, STDOUT_FILENO);
  ::close(saved_stdout_);
  ::close(fd_);
}

// Returns only what has reached the descriptor: text still in stdio's buffer is missing until
// stdout is flushed.
std::string StdoutCapture::Text() const { return ReadAll(fd_); }

}  // namespace qv::testing

// The process-wide logger and the direct prints to standard output.
//
// Every line starts with the local time as "2006/01/02 15:04:05 " and is written with a single
// write(2), so lines from many threads never interleave and nothing is lost when a thread ends
// the process right after logging. Safe to call from any thread.
#pragma once

#include <string_view>

namespace qv::log {

void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs the line and ends the process with status 1.
[[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes an already formatted message as one log line (a line end is added when missing).
void Line(std::string_view message);

// Where log lines go; standard error until changed. The logger writes through a descriptor of
// its own, which it never closes and which is close-on-exec: SetOutputFd makes it refer to fd's
// file, and fd stays the caller's to close at any time, so a line never lands in whatever file
// a closed descriptor's number was given to next.
void SetOutputFd(int fd);
// A new close-on-exec descriptor for the file log lines go to now, to put it back later with
// SetOutputFd; the caller closes it.
int DupOutputFd();

}  // namespace qv::log

namespace qv {

// A direct print to the process's standard output (fd 1), written whole; it follows the log
// file when start-up redirects standard output.
void Stdoutf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The console's standard output as it was before any redirection, for the writers that must
// keep printing there (the HTTP request log). Start-up calls KeepConsoleStdout() before it
// redirects fd 1; until then this is fd 1 itself. The kept copy is close-on-exec.
void KeepConsoleStdout();
int ConsoleStdoutFd();

// Writes all of text to fd with as few write(2) calls as the kernel allows.
void WriteWhole(int fd, std::string_view text);

}  // namespace qv

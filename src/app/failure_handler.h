// The main thread's failure handler while the agent logs to a file: a failure escaping start-up
// or the wait is written into the log with a stack trace instead of ending the process with a
// report on the console that nobody reads. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qv::app {

inline constexpr size_t kStackTraceLimit = 4096;

// Runs body; an exception escaping it is logged as "PANIC: %v" and "Stack trace:\n%s" and then
// swallowed, so that the caller's exit actions still run.
void RunWithFailureHandler(const std::function<void()>& body);

// The calling thread's stack, one frame a line, cut to at most limit bytes.
std::string StackTrace(size_t limit = kStackTraceLimit);

}  // namespace qv::app

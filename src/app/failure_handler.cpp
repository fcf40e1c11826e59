/*
 * Runs a callable and turns any exception that leaves it into two log entries, the message first
 * and then a stack listing.
 */
#include "app/failure_handler.h"

#include <execinfo.h>

#include <cstdlib>
#include <exception>

#include "common/log.h"

namespace qv::app {
namespace {

void LogPanic(const char* message) {
  log::Printf("PANIC: %s", message);
  log::Printf("Stack trace:\n%s", StackTrace().c_str());
}

}  // namespace

std::string StackTrace(size_t limit) {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string trace;
  // A null symbols array yields an empty trace; the last line added may pass limit, so the resize
  // below trims it.
  for (int i = 0; symbols != nullptr && i < count && trace.size() < limit; ++i) {
    trace.append(symbols[i]).push_back('\n');
  }
  std::free(symbols);
  if (trace.size() > limit) trace.resize(limit);
  return trace;
}

void RunWithFailureHandler(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& failure) {
    LogPanic(failure.what());
  } catch (...) {
    LogPanic("unknown failure");
  }
}

}  // namespace qv::app

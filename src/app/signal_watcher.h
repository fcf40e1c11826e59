// The signal watcher: turns the first interrupt (SIGINT) or termination (SIGTERM) signal into an
// exit-queue entry "Received interrupt signal" or "Received terminated signal"; later signals
// are ignored.
//
// Both signals must be blocked in every thread (BlockTerminationSignals on the main thread
// before any other thread starts), so that only the watcher's sigwait receives them. One owner
// thread creates and destroys the watcher.
#pragma once

#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/exit_queue.h"

namespace qv::app {

// Blocks SIGINT and SIGTERM in the calling thread (threads it starts later inherit that) and
// takes back any ignoring of them that the parent passed on.
void BlockTerminationSignals();

// "interrupt", "terminated", or the system's description of any other signal.
std::string SignalName(int signal_number);

class SignalWatcher {
 public:
  explicit SignalWatcher(ExitQueue& exits);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  ~SignalWatcher();

 private:
  void Run();

  ExitQueue& exits_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qv::app

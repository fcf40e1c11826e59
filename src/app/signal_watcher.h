// The signal watcher: turns the first interrupt (SIGINT) or termination (SIGTERM) signal into an
// exit-queue entry "Received interrupt signal" or "Received terminated signal"; later signals
// are ignored.
//
// It watches from the start of the process. Until the main thread waits on the exit queue
// (Serve), nobody would take an entry (start-up may wait minutes for the desk's rings), so the
// watcher itself logs the exit line and ends the process with the status a stop gives (0).
//
// Both signals must be blocked in every thread (BlockTerminationSignals on the main thread
// before any other thread starts), so that only the watcher's sigwait receives them. One owner
// thread creates and destroys the watcher; Serve may be called from any thread.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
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
  using EndProcess = std::function<void()>;

  // end_process ends a process still starting up; status 0 unless set.
  explicit SignalWatcher(EndProcess end_process = nullptr);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  ~SignalWatcher();

  // From now on a signal goes onto exits, for the main thread that waits there.
  void Serve(ExitQueue& exits);

 private:
  void Run();

  const EndProcess end_process_;
  std::mutex exitsMu_;
  ExitQueue* exits_ = nullptr;  // guarded by exitsMu_; none while starting up
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace qv::app

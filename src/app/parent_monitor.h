// The parent monitor: the parent process starts a fresh agent whenever the old one has ended, so
// an agent whose parent is gone has nobody to serve and ends itself (status 0).
//
// The parent is probed every interval on the monitor's own thread. One owner thread creates and
// destroys the monitor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/error.h"

namespace qv::app {

// Whether a process with this id can still be found; "no such process" is the only answer that
// counts as gone (a process the agent may not signal is alive).
bool isProcessRunning(pid_t pid);

// The probe's error for a process that cannot be found.
[[nodiscard]] Status FindProcess(pid_t pid);

class ParentMonitor {
 public:
  using Probe = std::function<bool(pid_t)>;
  using Find = std::function<Status(pid_t)>;
  using EndProcess = std::function<void()>;

  struct Config {
    pid_t parent = 0;
    std::chrono::milliseconds interval = std::chrono::seconds(2);
    Find find = FindProcess;  // whether there is a parent to watch at all
    Probe probe = isProcessRunning;
    EndProcess end_process = nullptr;  // ends the process with status 0 unless set
  };

  // Ids of 1 or less start nothing; a parent that cannot be found is logged and not monitored.
  explicit ParentMonitor(Config config);
  ParentMonitor(const ParentMonitor&) = delete;
  ParentMonitor& operator=(const ParentMonitor&) = delete;
  ~ParentMonitor();

  bool monitoring() const { return thread_.joinable(); }

 private:
  void Run();
  void Watch();
  // Waits one interval; false when the monitor is being destroyed.
  bool WaitInterval();

  Config config_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace qv::app

#include "app/parent_monitor.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/log.h"

namespace qv::app {

Status FindProcess(pid_t pid) {
  // The null signal only tests whether the process could be signalled.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return Fail(std::strerror(ESRCH));
  return {};
}

bool isProcessRunning(pid_t pid) { return FindProcess(pid).has_value(); }

ParentMonitor::ParentMonitor(Config config) : config_(std::move(config)) {
  if (!config_.end_process) config_.end_process = [] { std::_Exit(0); };
  if (config_.parent <= 1) return;
  if (auto found = config_.find(config_.parent); !found) {
    log::Printf("⚠️ Could not find parent process %d: %s", static_cast<int>(config_.parent),
                found.error().message().c_str());
    return;
  }
  log::Printf("✓ Monitoring parent process (PID: %d) for liveness...",
              static_cast<int>(config_.parent));
  thread_ = std::thread([this] { Run(); });
}

ParentMonitor::~ParentMonitor() {
  {
    // Setting the flag under the lock keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ParentMonitor::Run() {
  // A failure of the monitor must not take the agent down: monitoring just stops.
  try {
    Watch();
  } catch (const std::exception& failure) {
    log::Printf("⚠️ Parent monitor stopped: %s", failure.what());
  }
}

void ParentMonitor::Watch() {
  while (WaitInterval()) {
    if (!config_.probe(config_.parent)) {
      log::Printf("🚨 Parent process %d disappeared. Exiting.", static_cast<int>(config_.parent));
      config_.end_process();
      return;
    }
  }
}

bool ParentMonitor::WaitInterval() {
  std::unique_lock lock(mu_);
  return !wake_.wait_for(lock, config_.interval, [this] { return stopping_; });
}

}  // namespace qv::app

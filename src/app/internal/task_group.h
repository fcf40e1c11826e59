// Threads that a component starts for work of its own (an answer waiting for the signaling link,
// the initial offer): the group asks each to stop and joins them all on destruction. A task
// sleeps through SleepFor so that a stop request cuts its wait short.
//
// Thread-safety: Start may run on many threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qv::app::internal {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() {
    std::list<std::jthread> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    // jthread's destructor requests the stop and joins.
  }

  void Start(std::function<void(std::stop_token)> task) {
    std::lock_guard lock(mu_);
    tasks_.emplace_back(std::move(task));
  }

  // False when the stop was requested before the time was up.
  static bool SleepFor(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mu;
    std::condition_variable_any woken;
    std::unique_lock lock(mu);
    woken.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }

 private:
  std::mutex mu_;
  std::list<std::jthread> tasks_;
};

}  // namespace qv::app::internal

// Threads that a component starts for work of its own (an answer waiting for the signaling link,
// the initial offer): a finished task's thread is joined when the next task starts, and the group
// asks the rest to stop and joins them on destruction, so that a long-running agent that answers
// offer after offer does not keep a thread (and its stack) for each. A task sleeps through
// SleepFor so that a stop request cuts its wait short.
//
// Thread-safety: Start may run on many threads at once, tasks included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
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
    std::list<Task> tasks;
    {
      std::lock_guard lock(mu_);
      tasks.swap(tasks_);
    }
    // jthread's destructor requests the stop and joins.
  }

  void Start(std::function<void(std::stop_token)> task) {
    std::list<Task> finished;
    std::lock_guard lock(mu_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      auto next = std::next(it);
      if (it->finished) finished.splice(finished.end(), tasks_, it);
      it = next;
    }
    Task& entry = tasks_.emplace_back();
    entry.thread = std::jthread([this, &entry, task = std::move(task)](std::stop_token stop) {
      task(stop);
      std::lock_guard done(mu_);
      entry.finished = true;
      changed_.notify_all();
    });
    // The finished threads are joined as `finished` goes, after the lock: each has only the
    // end of its thread left to run.
  }

  // The threads the group holds: those running, and those finished since the last Start.
  size_t size() const {
    std::lock_guard lock(mu_);
    return tasks_.size();
  }

  // Until every task started so far has finished.
  void WaitUntilAllFinished() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] {
      for (const Task& task : tasks_) {
        if (!task.finished) return false;
      }
      return true;
    });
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
  struct Task {
    std::jthread thread;
    bool finished = false;  // guarded by mu_
  };

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::list<Task> tasks_;  // guarded by mu_
};

}  // namespace qv::app::internal

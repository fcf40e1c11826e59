/*
 * After and Run share a map keyed by deadline under mu_, and running_ tells After whether a worker
 * will still pick up the new task or a thread must be started.
 */
#include "rtc/internal/timer_queue.h"

#include <utility>

namespace qv::rtc::internal {

void TimerQueue::After(std::chrono::nanoseconds delay, std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    pending_.emplace(Clock::now() + delay, std::move(task));
    if (!running_) {
      // A worker that found nothing left has ended or is about to, without needing mu_.
      if (worker_.joinable()) worker_.join();
      running_ = true;
      worker_ = std::thread([this] { Run(); });
    }
  }
  changed_.notify_all();
}

void TimerQueue::Stop() {
  std::multimap<Clock::time_point, std::function<void()>> cancelled;
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // Swapped out so that the tasks are destroyed after the join and without mu_ held.
    cancelled.swap(pending_);
    worker = std::move(worker_);
  }
  changed_.notify_all();
  if (worker.joinable()) worker.join();
}

void TimerQueue::Run() {
  std::unique_lock lock(mu_);
  while (!stopped_ && !pending_.empty()) {
    auto first = pending_.begin();
    if (Clock::now() < first->first) {
      changed_.wait_until(lock, first->first);
      // The wake-up may be spurious, come from Stop or announce an earlier deadline, so everything
      // is checked again.
      continue;
    }
    std::function<void()> task = std::move(first->second);
    pending_.erase(first);
    // Unlocked so that a task can itself call After.
    lock.unlock();
    task();
    lock.lock();
  }
  running_ = false;
}

}  // namespace qv::rtc::internal

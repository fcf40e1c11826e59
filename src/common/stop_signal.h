// A one-shot stop flag that sleeping workers wait on, so that Stop wakes every one of them at
// once instead of after their sleep. Safe for any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {

class StopSignal {
 public:
  // Stopping again has no further effect.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

  bool stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
  }

  // Sleeps for timeout unless Stop comes first (or came before the call); true when it did.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [this] { return stopped_; });
  }

  // Sleeps until deadline unless Stop comes first (or came before the call); true when it did.
  template <class Clock, class Duration>
  bool WaitUntil(std::chrono::time_point<Clock, Duration> deadline) const {
    std::unique_lock lock(mu_);
    return changed_.wait_until(lock, deadline, [this] { return stopped_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace qv

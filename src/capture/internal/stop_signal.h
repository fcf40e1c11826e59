// A one-shot stop signal that a worker can wait on, so that a sleeping worker stops at once.
// Safe for any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::capture::internal {

class StopSignal {
 public:
  // Setting it again has no further effect.
  void Set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    changed_.notify_all();
  }

  bool IsSet() const {
    std::lock_guard lock(mu_);
    return set_;
  }

  // Sleeps for timeout unless the signal is or becomes set; true when it is set.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return set_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool set_ = false;
};

}  // namespace qv::capture::internal

// Runs tasks after a delay on one worker thread of its own, in deadline order: the
// connection's 60-second timers and the work its state handlers must not do on the peer
// connection's event thread. The thread runs only while tasks are pending: it starts with a
// task, ends once none is left, and is joined by the next After or by Stop.
//
// Thread-safety: After and Stop are safe from any thread. Stop cancels the tasks still pending,
// waits for a running one to end and refuses later ones; it must not be called from a task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace qv::rtc::internal {

class TimerQueue {
 public:
  TimerQueue() = default;
  ~TimerQueue() { Stop(); }
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs task once delay has passed; dropped after Stop.
  void After(std::chrono::nanoseconds delay, std::function<void()> task);
  void Stop();

 private:
  using Clock = std::chrono::steady_clock;

  void Run();

  std::mutex mu_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> pending_;  // guarded by mu_
  bool stopped_ = false;                                             // guarded by mu_
  bool running_ = false;  // guarded by mu_; a worker thread exists and has not ended
  std::thread worker_;    // guarded by mu_
};

}  // namespace qv::rtc::internal

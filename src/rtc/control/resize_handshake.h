// The resize handshake of one connection: posts the browser's resize request to the desk
// through the input ring and waits, on a thread of its own, for the desk to acknowledge it
// before the stream is re-initialised at the new size.
//
// Waits are serialised: a request that arrives while an older one is still waiting replaces
// it, so only the newest size is ever confirmed and a stale size never re-initialises the
// stream after the desk has carried out a newer one.
//
// Threads: Request and Stop are safe from any thread. The confirmation runs on the handshake's
// thread, which Stop (and the destructor) joins; it must not call Stop. Lock order: the
// handshake's lock, then the input ring's own lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace qv::rtc::control {

struct ResizeTiming {
  std::chrono::milliseconds interval{100};  // between two looks at the acknowledgment
  int checks = 50;                          // looks before giving up
};

class ResizeHandshake {
 public:
  // Runs once the desk acknowledged a request, with that request's size.
  using Confirm = std::function<void(int64_t width, int64_t height)>;
  // Runs when the desk left a request unacknowledged; the stream keeps its size.
  using TimedOut = std::function<void()>;

  explicit ResizeHandshake(Confirm confirm, ResizeTiming timing = {}, TimedOut timedOut = {});
  ~ResizeHandshake();
  ResizeHandshake(const ResizeHandshake&) = delete;
  ResizeHandshake& operator=(const ResizeHandshake&) = delete;

  // Posts the request and waits for it in place of any older one. False, and nothing posted,
  // without an input ring or once stopped.
  bool Request(int64_t width, int64_t height);
  // Abandons the wait in progress and joins the thread; later requests are refused.
  void Stop();

 private:
  struct Size {
    int64_t width = 0;
    int64_t height = 0;
  };

  void run();
  // Waits for the newest request's acknowledgment; none when stopped.
  std::optional<bool> awaitNewest(std::unique_lock<std::mutex>& lock, Size& confirmed);

  const Confirm confirm_;
  const TimedOut timedOut_;
  const ResizeTiming timing_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::optional<Size> pending_;  // guarded by mu_: the newest request not yet settled
  uint64_t generation_ = 0;      // guarded by mu_: counts requests
  bool stopping_ = false;        // guarded by mu_
  std::thread waiter_;           // guarded by mu_; started by the first request
};

}  // namespace qv::rtc::control

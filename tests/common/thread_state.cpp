#include "common/thread_state.h"

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace qv::testing {

// The file's first field is the number of the system call the thread is blocked in.
bool SleepsInFutex(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return syscall >> number && number == std::to_string(SYS_futex);
}

bool WaitEndsAfter(const std::function<void()>& wait, const std::function<void()>& trigger,
                   const std::function<void()>& end) {
  using namespace std::chrono_literals;
  std::atomic<pid_t> tid{0};
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread waiter([&] {
    tid = ::gettid();
    wait();
    ended.set_value();
  });
  // A wait that has nothing to sleep for ends by itself. Without the kernel's word on where the
  // thread sleeps, the trigger comes after the deadline.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (done.wait_for(0s) != std::future_status::ready && (tid == 0 || !SleepsInFutex(tid)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  trigger();
  const bool ended_in_time = done.wait_for(1min) == std::future_status::ready;
  if (!ended_in_time && end) end();
  waiter.join();
  return ended_in_time;
}

}  // namespace qv::testing

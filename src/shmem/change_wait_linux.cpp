#include "shmem/change_wait.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace qv::shmem {

namespace {

// Not FUTEX_PRIVATE_FLAG: waiter and waker are different processes sharing the mapping.
long Futex(const void* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

}  // namespace

void WakeWaiters(const void* word) { Futex(word, FUTEX_WAKE, INT32_MAX, nullptr); }

void WaitForChange(const void* word, uint32_t seen, std::chrono::milliseconds timeout) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec relative{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
  Futex(word, FUTEX_WAIT, seen, &relative);
}

}  // namespace qv::shmem

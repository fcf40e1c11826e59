#include "common/thread_state.h"

#include <sys/syscall.h>

#include <fstream>
#include <string>

namespace qv::testing {

// The file's first field is the number of the system call the thread is blocked in.
bool SleepsInFutex(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return syscall >> number && number == std::to_string(SYS_futex);
}

}  // namespace qv::testing

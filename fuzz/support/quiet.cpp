#include "support/quiet.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/log.h"

namespace qv::fuzz {

void SilenceOutput() {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  log::SetOutputFd(null_fd);
  ::dup2(null_fd, STDOUT_FILENO);
  ::close(null_fd);
}

}  // namespace qv::fuzz

// Most targets need nothing before their first input but quiet: this weak definition serves them,
// and a target that needs more defines its own (calling SilenceOutput itself), which wins.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) {
  qv::fuzz::SilenceOutput();
  return 0;
}

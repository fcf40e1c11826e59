/*
 * Points standard output at the null device, or leaves all output alone if opening it fails.
 */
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

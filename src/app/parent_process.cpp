#include "app/parent_process.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/parent_monitor.h"

namespace qv::app {
namespace {

// Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage, so C++ cannot link it.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ParentProcess ParentProcess::Record() {
  const pid_t pid = ::getppid();
  const int pidfd = PidfdOpen(pid);
  if (pidfd >= 0) return ParentProcess(pid, pidfd, {});
  if (errno == ESRCH) return ParentProcess(pid, -1, Fail(std::strerror(ESRCH)));
  // An older kernel (or no descriptor to spare): the id is all there is.
  return ParentProcess(pid, -1, FindProcess(pid));
}

ParentProcess::ParentProcess(pid_t pid, int pidfd, Status found)
    : pid_(pid), pidfd_(pidfd), found_(std::move(found)) {}

ParentProcess::ParentProcess(ParentProcess&& other) noexcept
    : pid_(other.pid_), pidfd_(other.pidfd_), found_(std::move(other.found_)) {
  other.pidfd_ = -1;
}

ParentProcess::~ParentProcess() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ParentProcess::Running() const {
  // The kernel hands an orphan to init or a subreaper the moment its parent ends.
  if (::getppid() != pid_) return false;
  if (pidfd_ < 0) return isProcessRunning(pid_);
  // A pidfd turns readable when its process has ended, reaped or not.
  pollfd ended{.fd = pidfd_, .events = POLLIN, .revents = 0};
  return ::poll(&ended, 1, 0) == 0;
}

}  // namespace qv::app

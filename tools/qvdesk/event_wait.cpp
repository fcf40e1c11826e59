#include "qvdesk/event_wait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/strings.h"

namespace qv::desk {

Result<std::unique_ptr<EventWait>> EventWait::Create() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return Fail(Sprintf("eventfd: %s", std::strerror(errno)));
  return std::unique_ptr<EventWait>(new EventWait(fd));
}

EventWait::~EventWait() { ::close(event_fd_); }

void EventWait::Notify() {
  uint64_t one = 1;
  (void)!::write(event_fd_, &one, sizeof one);  // fails only when the counter is full: still rung
}

void EventWait::Wait(int fd, std::optional<Clock::time_point> deadline) {
  timespec relative{};
  if (deadline) {
    auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    relative = {static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
  }
  pollfd fds[2] = {{event_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  // A signal ends the sleep early, which the caller's loop takes as a spurious wake.
  ::ppoll(fds, fd >= 0 ? 2 : 1, deadline ? &relative : nullptr, nullptr);
  uint64_t count = 0;
  (void)!::read(event_fd_, &count, sizeof count);  // EAGAIN when not rung
}

}  // namespace qv::desk

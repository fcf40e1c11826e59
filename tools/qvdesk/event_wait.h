// What the desk's frame thread sleeps on while its source changes only on events: the source's
// descriptor (the X connection) beside an eventfd that other threads ring for what the frame
// thread must serve at once (a resize request, the stop), so that nothing is polled on a tick.
// Notify: any thread. Wait: one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "common/error.h"

namespace qv::desk {

class EventWait {
 public:
  using Clock = std::chrono::steady_clock;

  [[nodiscard]] static Result<std::unique_ptr<EventWait>> Create();
  ~EventWait();
  EventWait(const EventWait&) = delete;
  EventWait& operator=(const EventWait&) = delete;

  // Ends the current Wait, or the next one if none is sleeping.
  void Notify();
  // Sleeps until fd (-1: none) is readable, Notify is called (or was since the last Wait), or the
  // deadline passes (none: no deadline). Takes the notification; the caller reads fd itself.
  void Wait(int fd, std::optional<Clock::time_point> deadline);

 private:
  explicit EventWait(int event_fd) : event_fd_(event_fd) {}

  int event_fd_;
};

}  // namespace qv::desk

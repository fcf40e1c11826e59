// When the desk publishes the picture of a source that changes on events (an X server's damage):
// a change waits a short coalescing window, so that the rest of what the application draws with
// it lands in the same frame, and never goes out sooner than one frame period after the previous
// publication, so the frame rate stays a ceiling. Pure timing on the caller's clock, no waiting.
// Not thread-safe: the frame thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace qv::desk {

class PublishPacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PublishPacer(Clock::duration coalesce) : coalesce_(coalesce) {}

  // A change was seen at now; a change already pending keeps its earlier time.
  void Changed(Clock::time_point now);
  // When the pending change is due for publication; none while nothing is pending.
  std::optional<Clock::time_point> Due() const;
  // The pending change was taken at now at fps frames a second: the next change is due no sooner
  // than one frame period later.
  void Taken(Clock::time_point now, uint32_t fps);

 private:
  Clock::duration coalesce_;
  std::optional<Clock::time_point> changed_;
  Clock::time_point earliest_{};
};

}  // namespace qv::desk

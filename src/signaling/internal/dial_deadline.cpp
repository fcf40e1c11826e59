#include "signaling/internal/dial_deadline.h"

#include <boost/system/error_code.hpp>

namespace qv::signaling::internal {

DialDeadline::DialDeadline(const boost::asio::any_io_executor& executor) : timer_(executor) {}

void DialDeadline::Start(std::chrono::milliseconds timeout, std::function<void()> on_expiry) {
  live_ = true;
  expired_ = false;
  timer_.expires_after(timeout);
  timer_.async_wait([this, on_expiry = std::move(on_expiry)](boost::system::error_code error) {
    // Cancelled, or the dial ended in the same turn: the attempt is no longer live.
    if (error || !live_) return;
    live_ = false;
    expired_ = true;
    on_expiry();
  });
}

void DialDeadline::Finish() {
  live_ = false;
  timer_.cancel();
}

}  // namespace qv::signaling::internal

// The deadline of one dial, raced against it on the connection's I/O thread. The deadline may
// expire in the same turn of the I/O loop as the dial completes: its handler is then queued
// already when the dial's completion cancels the timer, and must do nothing, or it would close
// the socket of a connection that was just handed out.
//
// Thread-safety: the I/O thread only (the executor's one thread).
#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace qv::signaling::internal {

class DialDeadline {
 public:
  explicit DialDeadline(const boost::asio::any_io_executor& executor);

  // Starts the race: on_expiry runs once the timeout has passed while the dial is still live.
  void Start(std::chrono::milliseconds timeout, std::function<void()> on_expiry);
  // The dial has ended; an expiry still to come, or queued already, does nothing.
  void Finish();
  // Whether the deadline came first.
  bool expired() const { return expired_; }

 private:
  boost::asio::steady_timer timer_;
  bool live_ = false;
  bool expired_ = false;
};

}  // namespace qv::signaling::internal

#include "app/internal/connection_threads.h"

#include <utility>

namespace qv::app::internal {

void ConnectionThreads::enqueue(std::function<void()> connection) {
  std::lock_guard lock(mu_);
  reapEnded();
  if (running_ == cap_) {
    waiting_.push_back(std::move(connection));
    return;
  }
  ++running_;
  // Inserted under the lock, which the thread needs before it can report its end.
  std::thread thread([this, first = std::move(connection)]() mutable { serve(std::move(first)); });
  const std::thread::id id = thread.get_id();
  live_.emplace(id, std::move(thread));
}

void ConnectionThreads::serve(std::function<void()> connection) {
  for (;;) {
    connection();
    std::lock_guard lock(mu_);
    if (waiting_.empty()) {
      --running_;
      ended_.push_back(std::this_thread::get_id());
      allEnded_.notify_all();
      return;
    }
    connection = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

void ConnectionThreads::reapEnded() {
  for (std::thread::id id : ended_) {
    auto found = live_.find(id);
    // The thread has left its last lock; joining waits at most for its return.
    found->second.join();
    live_.erase(found);
  }
  ended_.clear();
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mu_);
  allEnded_.wait(lock, [this] { return running_ == 0; });
  reapEnded();
}

}  // namespace qv::app::internal

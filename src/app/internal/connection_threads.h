// How the HTTP server runs its connections: each on a thread of its own, up to a cap. A
// connection that sends nothing holds its thread until the read time-out; with a fixed pool a
// few dozen of them kept every other client (the page, the API, the health probe) waiting for
// many seconds. Beyond the cap connections wait for a thread to come free.
//
// Threads: enqueue is called by the server's accept loop; shutdown by the server's owner once the
// loop has ended. Every thread started here is joined by a later enqueue or by shutdown.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::app::internal {

class ConnectionThreads final : public httplib::TaskQueue {
 public:
  static constexpr size_t kDefaultCap = 128;

  explicit ConnectionThreads(size_t cap = kDefaultCap) : cap_(cap) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> connection) override;
  // Serves the connections still waiting, then joins every thread.
  void shutdown() override;

 private:
  void serve(std::function<void()> connection);
  // Joins the threads that have ended; called with mu_ held.
  void reapEnded();

  const size_t cap_;
  std::mutex mu_;
  std::condition_variable allEnded_;
  std::deque<std::function<void()>> waiting_;    // guarded by mu_
  std::map<std::thread::id, std::thread> live_;  // guarded by mu_
  std::vector<std::thread::id> ended_;           // guarded by mu_: to be joined
  size_t running_ = 0;                           // guarded by mu_
};

}  // namespace qv::app::internal

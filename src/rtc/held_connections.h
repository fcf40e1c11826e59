// Keeps the connections that answered an offer alive beyond the call that made them, and lets
// go of those whose session has ended whenever a new one is kept. Destruction joins a
// connection's threads, so it happens on the caller's thread (a request or signaling thread),
// never on one of the connection's own; what they freed then goes back to the system.
//
// Thread-safety: Keep may run on many threads at once.
#pragma once

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "common/memory_release.h"
#include "rtc/connection.h"

namespace qv::rtc {

class HeldConnections {
 public:
  void Keep(std::unique_ptr<RemoteScreenConnection> connection) {
    std::vector<std::unique_ptr<RemoteScreenConnection>> ended;
    {
      std::lock_guard lock(mu_);
      auto first_ended = std::stable_partition(held_.begin(), held_.end(),
                                               [](const auto& held) { return !held->Ended(); });
      ended.assign(std::make_move_iterator(first_ended), std::make_move_iterator(held_.end()));
      held_.erase(first_ended, held_.end());
      held_.push_back(std::move(connection));
    }
    if (ended.empty()) return;
    ended.clear();  // outside the lock
    ReleaseFreedMemory();
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<RemoteScreenConnection>> held_;
};

}  // namespace qv::rtc

// Keeps the connections that answered an offer alive beyond the call that made them, and lets
// go of those whose session has ended whenever a new one is kept or a place is asked for.
// Destruction joins a connection's threads, so it happens on the caller's thread (a request or
// signaling thread), never on one of the connection's own; what they freed then goes back to
// the system. A holder with a cap refuses a place for one more connection while cap sessions are
// live or being made.
//
// Thread-safety: all operations may run on many threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/memory_release.h"
#include "rtc/connection.h"

namespace qv::rtc {

class HeldConnections {
 public:
  // A place reserved for one connection being made; given back unless Keep fills it.
  class Place {
   public:
    explicit Place(HeldConnections& holder) : holder_(&holder) {}
    Place(Place&& other) noexcept : holder_(std::exchange(other.holder_, nullptr)) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (holder_) holder_->GiveBack();
    }
    void Keep(std::unique_ptr<RemoteScreenConnection> connection) {
      HeldConnections* holder = std::exchange(holder_, nullptr);
      holder->Keep(std::move(connection), /*reserved=*/true);
    }

   private:
    HeldConnections* holder_;
  };

  explicit HeldConnections(size_t cap = std::numeric_limits<size_t>::max()) : cap_(cap) {}

  void Keep(std::unique_ptr<RemoteScreenConnection> connection) {
    Keep(std::move(connection), /*reserved=*/false);
  }

  // A place for one more connection, or none while cap sessions are live or being made.
  std::optional<Place> Reserve() {
    std::vector<std::unique_ptr<RemoteScreenConnection>> ended;
    std::optional<Place> place;
    {
      std::lock_guard lock(mu_);
      ended = TakeEnded();
      if (held_.size() + reserved_ < cap_) {
        ++reserved_;
        place.emplace(*this);
      }
    }
    Release(std::move(ended));
    return place;
  }

 private:
  void Keep(std::unique_ptr<RemoteScreenConnection> connection, bool reserved) {
    std::vector<std::unique_ptr<RemoteScreenConnection>> ended;
    {
      std::lock_guard lock(mu_);
      ended = TakeEnded();
      if (reserved) --reserved_;
      held_.push_back(std::move(connection));
    }
    Release(std::move(ended));
  }

  void GiveBack() {
    std::lock_guard lock(mu_);
    --reserved_;
  }

  // Called with mu_ held.
  std::vector<std::unique_ptr<RemoteScreenConnection>> TakeEnded() {
    auto first_ended = std::stable_partition(held_.begin(), held_.end(),
                                             [](const auto& held) { return !held->Ended(); });
    std::vector<std::unique_ptr<RemoteScreenConnection>> ended(
        std::make_move_iterator(first_ended), std::make_move_iterator(held_.end()));
    held_.erase(first_ended, held_.end());
    return ended;
  }

  // Outside the lock: destruction joins the connections' threads.
  static void Release(std::vector<std::unique_ptr<RemoteScreenConnection>> ended) {
    if (ended.empty()) return;
    ended.clear();
    ReleaseFreedMemory();
  }

  const size_t cap_;
  std::mutex mu_;
  std::vector<std::unique_ptr<RemoteScreenConnection>> held_;  // guarded by mu_
  size_t reserved_ = 0;                                        // guarded by mu_
};

}  // namespace qv::rtc

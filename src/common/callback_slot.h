// One callback that one thread sets while others call it: a call copies the callback under the
// slot's lock and runs the copy after unlocking, so that the callback may take locks of its own
// or set the slot again without deadlock. Safe for any number of threads.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace qv {

template <class... Args>
class CallbackSlot {
 public:
  using Callback = std::function<void(Args...)>;

  void Set(Callback callback) {
    std::lock_guard lock(mu_);
    callback_ = std::move(callback);
  }

  Callback Get() const {
    std::lock_guard lock(mu_);
    return callback_;
  }

  // Runs the callback set last, if any.
  void operator()(Args... args) const {
    if (Callback callback = Get()) callback(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex mu_;
  Callback callback_;
};

}  // namespace qv

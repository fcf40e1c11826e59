// The HTTP server's open connections, counted per client address: one address may hold only so
// many at once (a client that opens hundreds of slow connections cannot take every server thread
// from the others), and stopping the server cuts every open connection short.
//
// Thread-safety: all operations are safe from any thread.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace qv::app::internal {

class ClientSlots {
 public:
  explicit ClientSlots(size_t per_address) : per_address_(per_address) {}

  // Counts the socket for address, or false when address already holds its share.
  bool Admit(const std::string& address, int socket) {
    std::lock_guard lock(mu_);
    size_t& count = per_address_count_[address];
    if (count >= per_address_) return false;
    ++count;
    open_.insert(socket);
    return true;
  }

  // Before the socket is closed, so that ShutdownAll never touches a reused descriptor.
  void Release(const std::string& address, int socket) {
    std::lock_guard lock(mu_);
    open_.erase(socket);
    if (--per_address_count_[address] == 0) per_address_count_.erase(address);
  }

  // Ends every open connection's reads and writes; their threads then finish.
  void ShutdownAll() {
    std::lock_guard lock(mu_);
    for (int socket : open_) ::shutdown(socket, SHUT_RDWR);
  }

 private:
  const size_t per_address_;
  std::mutex mu_;
  std::map<std::string, size_t> per_address_count_;  // guarded by mu_
  std::set<int> open_;                               // guarded by mu_
};

}  // namespace qv::app::internal

#include "app/internal/request_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qv::app::internal {
namespace {

int MillisUntil(RequestStream::Clock::time_point until) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(until - RequestStream::Clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

bool Poll(int socket, short events, int timeout_ms) {
  pollfd entry{.fd = socket, .events = events, .revents = 0};
  for (;;) {
    int ready = ::poll(&entry, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// An IPv4 peer of the dual-stack socket shows as itself, not in its IPv4-mapped IPv6 form.
void AddressText(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

RequestStream::RequestStream(int socket, RequestLimits limits)
    : socket_(socket), limits_(limits) {}

bool RequestStream::NextRequest(std::chrono::milliseconds wait) {
  head_bytes_ = 0;
  head_done_ = false;
  deadline_ = Clock::now() + limits_.request_timeout;
  if (offset_ < buffered_) return true;  // pipelined: the next request is already here
  return WaitReadable(std::min(deadline_, Clock::now() + wait));
}

bool RequestStream::WaitReadable(Clock::time_point until) const {
  return Poll(socket_, POLLIN, MillisUntil(until));
}

bool RequestStream::is_readable() const {
  return offset_ < buffered_ || WaitReadable(deadline_);
}

bool RequestStream::is_writable() const {
  return Poll(socket_, POLLOUT, static_cast<int>(limits_.write_timeout.count()));
}

ssize_t RequestStream::read(char* ptr, size_t size) {
  if (offset_ == buffered_) {
    if (!is_readable()) return -1;
    ssize_t got;
    do {
      got = ::recv(socket_, buffer_, sizeof buffer_, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return got;
    buffered_ = static_cast<size_t>(got);
    offset_ = 0;
  }
  size_t n = std::min(size, buffered_ - offset_);
  if (!head_done_) {
    head_bytes_ += n;
    if (head_bytes_ > limits_.max_head_bytes) return -1;
  }
  std::memcpy(ptr, buffer_ + offset_, n);
  offset_ += n;
  return static_cast<ssize_t>(n);
}

ssize_t RequestStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  ssize_t sent;
  do {
    sent = ::send(socket_, ptr, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

void RequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    AddressText(address, ip, port);
  }
}

void RequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    AddressText(address, ip, port);
  }
}

}  // namespace qv::app::internal

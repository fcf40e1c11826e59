// One accepted HTTP connection as the server library reads it, with limits the library's own
// socket stream lacks: every request must arrive whole (head and body) within a deadline, and its
// head within a number of bytes. A client that trickles a head byte by byte, or sends endless
// header lines, loses its connection instead of holding a server thread.
//
// One thread at a time: the connection's own.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace qv::app::internal {

struct RequestLimits {
  std::chrono::milliseconds request_timeout{10000};  // from the first byte wait to the body's end
  std::chrono::milliseconds write_timeout{5000};     // per write
  size_t max_head_bytes = 64 * 1024;
};

class RequestStream final : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  RequestStream(int socket, RequestLimits limits);

  // Starts the next request's clock and head count. False when no request begins within wait.
  bool NextRequest(std::chrono::milliseconds wait);
  // The request's head has been parsed; the rest of its bytes are body.
  void HeadComplete() { head_done_ = true; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return socket_; }

 private:
  bool WaitReadable(Clock::time_point until) const;

  const int socket_;
  const RequestLimits limits_;
  Clock::time_point deadline_{};
  size_t head_bytes_ = 0;
  bool head_done_ = false;
  char buffer_[4096];
  size_t buffered_ = 0;
  size_t offset_ = 0;
};

}  // namespace qv::app::internal

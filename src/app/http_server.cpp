#include "app/http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>

#include "app/http_gate.h"
#include "app/http_routes.h"
#include "common/log.h"

namespace qv::app {
namespace {

// Each request is handled from routing to logging on one server thread, which also runs the
// accept loop's hand-over: the connection's stream and whether it must close after the answer.
thread_local std::chrono::steady_clock::time_point request_start;
thread_local internal::RequestStream* current_stream = nullptr;
thread_local bool close_after_answer = false;

bool MayHaveBody(const httplib::Request& request) {
  return request.has_header("Transfer-Encoding") ||
         (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

// A refused request may have left its body unread: its connection is not reused.
void AddGate(httplib::Server& server, AccessPolicy policy) {
  server.set_pre_routing_handler([policy](const httplib::Request& request,
                                          httplib::Response& response) {
    request_start = std::chrono::steady_clock::now();
    if (current_stream) current_stream->HeadComplete();
    if (!PassGate(policy, request, response)) {
      if (MayHaveBody(request)) {
        close_after_answer = true;
        response.set_header("Connection", "close");
      }
      return httplib::Server::HandlerResponse::Handled;
    }
    // A preflight ends here without reaching any handler.
    if (request.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    response.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler(
      [policy](const httplib::Request& request, httplib::Response& response) {
        AddCorsHeaders(policy, request, response);
      });
}

std::string LocalTime(const char* format) {
  time_t now = ::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof(text), format, &local);
  return text;
}

// The request log goes to the console even when standard output follows the log file. The
// query string is left out because it may carry the session token.
void LogRequest(const httplib::Request& request, const httplib::Response& response) {
  auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start);
  WriteWhole(ConsoleStdoutFd(), Sprintf("[HTTP] %s | %3d | %10.3fms | %15s | %-7s \"%s\"\n",
                                        LocalTime("%Y/%m/%d - %H:%M:%S").c_str(), response.status,
                                        took.count(), request.remote_addr.c_str(),
                                        request.method.c_str(), request.path.c_str()));
}

std::string Describe(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// A failing handler costs its request a 500; the server goes on.
void Recover(const httplib::Request& request, httplib::Response& response,
             std::exception_ptr failure) {
  WriteWhole(STDERR_FILENO,
             Sprintf("[Recovery] %s handler failure on %s \"%s\": %s\n",
                     LocalTime("%Y/%m/%d - %H:%M:%S").c_str(), request.method.c_str(),
                     request.path.c_str(), Describe(failure).c_str()));
  std::string version = std::move(response.version);
  response = httplib::Response();
  response.version = std::move(version);
  response.status = 500;
}

// Only SO_REUSEADDR, never SO_REUSEPORT, with which a second agent could share the port instead
// of failing to listen. An IPv6 socket takes IPv4 too.
void SetSocketOptions(int socket) {
  int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  int domain = 0;
  socklen_t length = sizeof(domain);
  if (::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
    int no = 0;
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof(no));
  }
}

void CheckWebDir(const std::string& web_dir) {
  struct stat info {};
  if (::stat(web_dir.c_str(), &info) != 0 && errno == ENOENT) {
    log::Printf("⚠️  Web directory not found: %s", web_dir.c_str());
    log::Printf("⚠️  Web UI will not be available");
  } else {
    log::Printf("✓ Web directory found: %s", web_dir.c_str());
  }
}

void LogBanner(const std::string& port) {
  log::Line("");
  log::Printf("╔════════════════════════════════════════╗");
  log::Printf("║          HTTP Server Started           ║");
  log::Printf("╚════════════════════════════════════════╝");
  log::Printf("✓ Server listening on port: %s", port.c_str());
  log::Printf("✓ Web UI: http://localhost:%s", port.c_str());
  log::Printf("✓ API: http://localhost:%s/api/", port.c_str());
  log::Printf("✓ Health: http://localhost:%s/health", port.c_str());
  log::Line("");
}

Result<int> ParsePort(const std::string& text) {
  int port = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
    return Fail(Sprintf("listen tcp :%s: unknown port", text.c_str()));
  }
  return port;
}

// A listening socket on the literal address host, or -1 with errno set.
int Listen(const std::string& host, int port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  } else {
    errno = EINVAL;
    return -1;
  }
  int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  SetSocketOptions(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.ss_family == AF_INET
             ? ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)
             : ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
}

std::string PeerAddress(int fd) {
  std::string ip;
  int port = 0;
  internal::RequestStream(fd, {}).get_remote_ip_and_port(ip, port);
  return ip;
}

// What a client beyond its share of connections is told before its connection is closed.
void TurnAway(int fd) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  (void)::send(fd, kBusy.data(), kBusy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// After a refused request the client may still be sending the body the server never read;
// closing at once would reset the connection and could cost the client the answer. Its sending
// side is drained for a bounded time.
void CloseGently(int fd) {
  ::shutdown(fd, SHUT_WR);
  char sink[16384];
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (size_t drained = 0; drained < (4u << 20);) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got <= 0) break;
    drained += static_cast<size_t>(got);
  }
}

}  // namespace

// The library's request handling (parsing, routing, the response) over a stream of ours.
class GuardedServer final : public httplib::Server {
 public:
  bool ServeRequest(httplib::Stream& stream, bool last, bool& closed) {
    return process_request(stream, last, closed, nullptr);
  }
};

HttpServer::HttpServer(HttpServerConfig config, api::Handler api)
    : config_(std::move(config)),
      server_(std::make_unique<GuardedServer>()),
      slots_(config_.limits.per_address) {
  server_->set_logger(LogRequest);
  server_->set_exception_handler(Recover);
  server_->set_payload_max_length(kMaxRequestBody);
  AddGate(*server_, AccessPolicy{.session_token = config_.session_token,
                                 .allowed_origins = config_.allowed_origins,
                                 .host_names = config_.host_names,
                                 .max_body = kMaxRequestBody});
  CheckWebDir(config_.web_dir);
  AddRoutes(*server_, config_, std::move(api));
}

HttpServer::~HttpServer() {
  if (task_.joinable()) {
    stopping_ = true;
    uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
    task_.join();
  }
  slots_.ShutdownAll();
  threads_.shutdown();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void HttpServer::Start(ExitQueue& exits) {
  LogBanner(config_.port);
  if (auto bound = Bind(); !bound) {
    exits.Offer(bound.error());
    return;
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  task_ = std::thread([this, &exits] { Serve(exits); });
}

// Every interface: the IPv6 wildcard, which takes IPv4 as well, or the IPv4 one where the host
// has no IPv6.
Status HttpServer::Bind() {
  QV_ASSIGN_OR_RETURN(auto port, ParsePort(config_.port));
  if (config_.host.empty()) {
    listen_fd_ = Listen("::", port);
    if (listen_fd_ < 0 && errno != EADDRINUSE && errno != EACCES) {
      listen_fd_ = Listen("0.0.0.0", port);
    }
  } else {
    listen_fd_ = Listen(config_.host, port);
  }
  if (listen_fd_ < 0) {
    return Fail(Sprintf("listen tcp :%s: bind: %s", config_.port.c_str(), std::strerror(errno)));
  }
  bound_port_ = BoundPort(listen_fd_);
  return {};
}

void HttpServer::Serve(ExitQueue& exits) {
  pollfd entries[2] = {{.fd = listen_fd_, .events = POLLIN, .revents = 0},
                       {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
  bool failed = false;
  while (!stopping_) {
    if (::poll(entries, 2, -1) < 0 && errno != EINTR) {
      failed = true;
      break;
    }
    if (stopping_ || !(entries[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      Accept(fd, PeerAddress(fd));
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors: wait a little for some to come free instead of spinning.
      pollfd wake{.fd = wake_fd_, .events = POLLIN, .revents = 0};
      ::poll(&wake, 1, 100);
    }
  }
  exits.Offer(Error(failed ? "http: accept failed" : "http: Server closed"));
}

void HttpServer::Accept(int socket, const std::string& address) {
  if (!slots_.Admit(address, socket)) return TurnAway(socket);
  threads_.enqueue([this, socket, address] {
    ServeConnection(socket);
    slots_.Release(address, socket);
    ::close(socket);
  });
}

void HttpServer::ServeConnection(int socket) {
  const ConnectionLimits& limits = config_.limits;
  internal::RequestStream stream(socket, limits.request);
  current_stream = &stream;
  close_after_answer = false;
  std::chrono::milliseconds wait = limits.request.request_timeout;
  for (int left = limits.keep_alive_requests; left > 0 && !stopping_; --left) {
    if (!stream.NextRequest(wait)) break;
    bool closed = false;
    bool served = server_->ServeRequest(stream, left == 1, closed);
    if (close_after_answer) CloseGently(socket);
    if (!served || closed || close_after_answer) break;
    wait = limits.keep_alive_idle;
  }
  current_stream = nullptr;
  ::shutdown(socket, SHUT_RDWR);
}

}  // namespace qv::app

#include "app/http_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <exception>

#include "app/http_routes.h"
#include "app/internal/connection_threads.h"
#include "common/log.h"

namespace qv::app {
namespace {

constexpr std::pair<const char*, const char*> kCorsHeaders[] = {
    {"Access-Control-Allow-Origin", "*"},
    {"Access-Control-Allow-Credentials", "true"},
    {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
    {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS"},
};

// Each request is handled from routing to logging on one server thread.
thread_local std::chrono::steady_clock::time_point request_start;

// Every response, also a 404 for a path that no route matches, carries the CORS headers; a
// preflight ends here without reaching any handler.
void AddCors(httplib::Server& server) {
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    request_start = std::chrono::steady_clock::now();
    if (request.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    response.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
    for (const auto& [name, value] : kCorsHeaders) {
      response.headers.erase(name);
      response.set_header(name, value);
    }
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

// An IPv4 client of the dual-stack socket shows as itself, not as its IPv4-mapped IPv6 form.
std::string ClientAddress(const std::string& remote) {
  constexpr std::string_view kMapped = "::ffff:";
  if (remote.starts_with(kMapped) && remote.find('.') != std::string::npos) {
    return remote.substr(kMapped.size());
  }
  return remote;
}

// The request log goes to the console even when standard output follows the log file. The
// query string is left out because it may carry the session token.
void LogRequest(const httplib::Request& request, const httplib::Response& response) {
  auto took =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - request_start);
  WriteWhole(ConsoleStdoutFd(), Sprintf("[HTTP] %s | %3d | %10.3fms | %15s | %-7s \"%s\"\n",
                                        LocalTime("%Y/%m/%d - %H:%M:%S").c_str(), response.status,
                                        took.count(), ClientAddress(request.remote_addr).c_str(),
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

// Only SO_REUSEADDR: the library's default also sets SO_REUSEPORT, with which a second agent
// could share the port instead of failing to listen. An IPv6 socket takes IPv4 too.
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

}  // namespace

HttpServer::HttpServer(HttpServerConfig config, api::Handler api)
    : config_(std::move(config)), server_(std::make_unique<httplib::Server>()) {
  server_->set_logger(LogRequest);
  server_->set_exception_handler(Recover);
  server_->set_socket_options(SetSocketOptions);
  server_->new_task_queue = [] { return new internal::ConnectionThreads(); };
  AddCors(*server_);
  CheckWebDir(config_.web_dir);
  AddRoutes(*server_, config_, std::move(api));
}

HttpServer::~HttpServer() {
  if (!task_.joinable()) return;
  // The library ignores a stop that comes before its listening loop has begun.
  while (!serving_ended_ && !server_->is_running()) std::this_thread::yield();
  server_->stop();
  task_.join();
}

void HttpServer::Start(ExitQueue& exits) {
  LogBanner(config_.port);
  if (auto bound = Bind(); !bound) {
    exits.Offer(bound.error());
    return;
  }
  task_ = std::thread([this, &exits] { Serve(exits); });
}

// Every interface: the IPv6 wildcard, which takes IPv4 as well, or the IPv4 one where the host
// has no IPv6.
Status HttpServer::Bind() {
  auto port = ParsePort(config_.port);
  if (!port) return std::unexpected(port.error());
  auto bind = [&](const std::string& host) {
    errno = 0;
    if (*port != 0) return server_->bind_to_port(host, *port) ? *port : -1;
    return server_->bind_to_any_port(host);
  };
  int bound = -1;
  if (config_.host.empty()) {
    bound = bind("::");
    if (bound < 0 && errno != EADDRINUSE && errno != EACCES) bound = bind("0.0.0.0");
  } else {
    bound = bind(config_.host);
  }
  if (bound < 0) {
    const char* reason = errno != 0 ? std::strerror(errno) : "cannot listen";
    return Fail(Sprintf("listen tcp :%s: bind: %s", config_.port.c_str(), reason));
  }
  bound_port_ = bound;
  return {};
}

void HttpServer::Serve(ExitQueue& exits) {
  bool stopped = server_->listen_after_bind();
  serving_ended_ = true;
  exits.Offer(Error(stopped ? "http: Server closed" : "http: accept failed"));
}

}  // namespace qv::app

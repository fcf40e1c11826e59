// The agent's local HTTP server: the session API under /api/, the web UI's index page and static
// files, a health probe and the metrics, with the request log on the console's standard output.
// Every request passes the gate (http_gate.h) before it is routed or its body read; CORS headers go
// only to configured origins. The server runs its own accept loop so that it can bound what one
// client holds: connections per client address, and the time and size of a request.
//
// One owner thread creates, starts and destroys the server; requests are handled on the
// server's own threads, several at once, and share only read-only settings and the API handler.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/handler.h"
#include "app/exit_queue.h"
#include "app/internal/client_slots.h"
#include "app/internal/connection_threads.h"
#include "app/internal/request_stream.h"

namespace qv::app {

struct ConnectionLimits {
  size_t per_address = 16;  // a browser opens about six per site
  internal::RequestLimits request;
  std::chrono::milliseconds keep_alive_idle{5000};
  int keep_alive_requests = 100;
};

struct HttpServerConfig {
  std::string port;  // the http-port option's text; /health reports it as given
  std::string web_dir;
  std::string session_token;  // empty: no access check
  std::string host;           // empty: every interface
  std::vector<std::string> allowed_origins;
  std::vector<std::string> host_names;  // accepted in Host beside localhost and addresses
  ConnectionLimits limits;
  // Renders the agent's metrics for GET /metrics; empty: no such route.
  std::function<std::string()> metrics;
};

class GuardedServer;

class HttpServer {
 public:
  // The set-up: middleware, the web-directory check (logged) and the routes. api serves the
  // paths below /api, with "/api" taken off.
  HttpServer(HttpServerConfig config, api::Handler api);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Stops serving and joins the server task.
  ~HttpServer();

  // Logs the banner and starts the server task, which listens and serves; the error with which
  // listening or serving ended goes to exits. Once only.
  void Start(ExitQueue& exits);

  // The port bound by Start (useful with port "0"); 0 when listening failed.
  int bound_port() const { return bound_port_; }

 private:
  Status Bind();
  void Serve(ExitQueue& exits);
  void Accept(int socket, const std::string& address);
  void ServeConnection(int socket);

  const HttpServerConfig config_;
  std::unique_ptr<GuardedServer> server_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends the accept loop
  int bound_port_ = 0;
  std::atomic<bool> stopping_{false};
  internal::ClientSlots slots_;
  internal::ConnectionThreads threads_;
  std::thread task_;
};

}  // namespace qv::app

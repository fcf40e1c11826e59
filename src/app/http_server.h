// The agent's local HTTP server: the session API under /api/, the web UI's index page and static
// files, and a health probe, with CORS headers on every response and the request log on the
// console's standard output.
//
// One owner thread creates, starts and destroys the server; requests are handled on the
// server's own threads, several at once, and share only read-only settings and the API handler.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "api/handler.h"
#include "app/exit_queue.h"

namespace httplib {
class Server;
}

namespace qv::app {

struct HttpServerConfig {
  std::string port;  // the http-port option's text; /health reports it as given
  std::string web_dir;
  std::string session_token;  // empty: no access check
  std::string host;           // empty: every interface
};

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

  const HttpServerConfig config_;
  std::unique_ptr<httplib::Server> server_;
  int bound_port_ = 0;
  std::atomic<bool> serving_ended_{false};
  std::thread task_;
};

}  // namespace qv::app

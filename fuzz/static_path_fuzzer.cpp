// The web directory's static files: the input's first line is the path after "/static/" and
// its other lines are request headers (If-Modified-Since, Range, ...). The path is resolved
// directly, and the whole request goes through the HTTP server's parser and the agent's routes.
// The web directory holds files, a folder, and symbolic links into it and out of it; next to it
// lie files that must never be served.
//
// Checks: a resolved path is a regular file below the web directory, and no response carries
// the bytes of a file outside it.
#include <httplib.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/http_routes.h"
#include "app/http_server.h"
#include "app/internal/file_serving.h"
#include "support/input.h"
#include "support/quiet.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecret = "outside-the-web-directory";

void Require(bool holds) {
  if (!holds) std::abort();
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A temporary tree: web/ is served, the rest must not be; removed at exit.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "qv_static_fuzz_XXXXXX").string();
    Require(::mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
    fs::create_directories(web() / "css");
    fs::create_directories(root_ / "private");
    WriteFile(web() / "index.html", "<html>index</html>");
    WriteFile(web() / "app.js", "console.log(1)");
    WriteFile(web() / "css" / "site.css", "body{}");
    WriteFile(root_ / "secret.txt", kSecret);
    WriteFile(root_ / "private" / "key.pem", kSecret);
    fs::create_symlink("../secret.txt", web() / "leak.txt");
    fs::create_symlink("../private", web() / "private");
    fs::create_symlink("app.js", web() / "alias.js");
    web_real_ = fs::canonical(web()).string() + "/";
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path web() const { return root_ / "web"; }
  const std::string& web_real() const { return web_real_; }

 private:
  fs::path root_;
  std::string web_real_;
};

// A request as a stream: the server reads the input and writes its response into a string.
class RequestStream final : public httplib::Stream {
 public:
  explicit RequestStream(std::string request) : request_(std::move(request)) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, request_.size() - position_);
    request_.copy(ptr, n, position_);
    position_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    response_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 9000;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  const std::string& response() const { return response_; }

 private:
  std::string request_;
  size_t position_ = 0;
  std::string response_;
};

class RouteServer final : public httplib::Server {
 public:
  std::string Answer(std::string request) {
    RequestStream stream(std::move(request));
    bool closed = false;
    process_request(stream, true, closed, nullptr);
    return stream.response();
  }
};

const Tree& WebTree() {
  static const Tree tree;
  return tree;
}

RouteServer& Server() {
  static RouteServer* server = [] {
    auto* routes = new RouteServer;
    const qv::app::HttpServerConfig config{.port = "9000",
                                           .web_dir = WebTree().web().string(),
                                           .session_token = "",
                                           .host = "",
                                           .allowed_origins = {},
                                           .host_names = {},
                                           .limits = {},
                                           .metrics = {}};
    qv::app::AddRoutes(*routes, config, [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
    });
    return routes;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qv::fuzz::SilenceOutput();
  Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input input(data, size);
  const std::string_view path = input.TakeLine();
  if (auto file = qv::app::internal::ResolveUnder(WebTree().web().string(), path)) {
    Require(file->starts_with(WebTree().web_real()) && fs::is_regular_file(*file));
  }
  std::string request = "GET /static/" + std::string(path) + " HTTP/1.1\r\n";
  while (!input.empty()) request += std::string(input.TakeLine()) + "\r\n";
  request += "\r\n";
  Require(Server().Answer(std::move(request)).find(kSecret) == std::string::npos);
  return 0;
}

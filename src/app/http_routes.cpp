#include "app/http_routes.h"

#include <httplib.h>
#include <sys/stat.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "app/http_server.h"
#include "app/internal/file_serving.h"
#include "common/log.h"
#include "common/metrics_registry.h"

namespace qv::app {
namespace {

constexpr const char* kPlainText = "text/plain; charset=utf-8";

void ForwardToApi(const api::Handler& api, const httplib::Request& request,
                  httplib::Response& response) {
  // The request is const, so the path is changed in a copy that keeps the method, query, headers
  // and body. With the pattern in AddRoutes, /api/sessions/7 reaches the handler as /sessions/7.
  httplib::Request forwarded = request;
  forwarded.path = request.matches[1].str();
  api(forwarded, response);
}

void ServeStatic(const std::string& web_dir, const httplib::Request& request,
                 httplib::Response& response) {
  auto file = internal::ResolveUnder(web_dir, request.matches[1].str());
  if (!file || !internal::ServeFile(request, response, *file)) api::NotFound(response);
}

void ServeIndex(const std::string& web_dir, const httplib::Request& request,
                httplib::Response& response) {
  std::string index = web_dir + "/index.html";
  struct stat info {};
  bool missing = ::stat(index.c_str(), &info) != 0 && errno == ENOENT;
  if (missing || !internal::ServeFile(request, response, index)) {
    response.status = 404;
    response.set_content("Web UI not available. index.html not found.", kPlainText);
  }
}

void ServeHealth(const std::string& port, httplib::Response& response) {
  // The members come out in key order: {"port":...,"status":"ok"}.
  nlohmann::json health = {{"status", "ok"}, {"port", port}};
  response.status = 200;
  // The port is configuration text, so it may hold invalid UTF-8; dump would throw on that by
  // default, and the replace handler substitutes such bytes instead.
  response.set_content(health.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       "application/json; charset=utf-8");
}

void ServeMetrics(const std::string& token, const std::function<std::string()>& render,
                  const httplib::Request& request, httplib::Response& response) {
  if (!CheckScraper(token, request, response)) return;
  response.status = 200;
  response.set_header("Cache-Control", "no-store");
  response.set_content(render(), std::string(kMetricsContentType));
}

}  // namespace

bool TokensEqual(std::string_view expected, std::string_view presented) {
  // The loop stops at expected's end, so a length mismatch must be recorded here: for "ab" against
  // "abc" both compared bytes match and only this 1 makes the result false.
  unsigned difference = expected.size() == presented.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char other = i < presented.size() ? presented[i] : 0;
    difference |= static_cast<unsigned char>(expected[i]) ^ other;
  }
  return difference == 0;
}

bool CheckAccess(const std::string& token, const httplib::Request& request,
                 httplib::Response& response) {
  if (token.empty()) return true;
  // A request without the parameter yields an empty string, which cannot equal the non-empty
  // token.
  if (!TokensEqual(token, request.get_param_value("token"))) {
    log::Printf("⚠️ Invalid session token presented, access denied");
    response.status = 403;
    response.set_content("Access denied: Invalid session token", kPlainText);
    return false;
  }
  log::Printf("✓ Session token validated");
  return true;
}

bool CheckScraper(const std::string& token, const httplib::Request& request,
                  httplib::Response& response) {
  if (token.empty()) return true;
  constexpr std::string_view kBearer = "Bearer ";
  const std::string authorization = request.get_header_value("Authorization");
  const std::string presented = authorization.starts_with(kBearer)
                                    ? authorization.substr(kBearer.size())
                                    : request.get_param_value("token");
  if (TokensEqual(token, presented)) return true;
  log::Printf("⚠️ Invalid session token presented for the metrics, access denied");
  response.status = 401;
  response.set_header("WWW-Authenticate", "Bearer");
  response.set_content("Unauthorized: the metrics need the session token", kPlainText);
  return false;
}

void AddRoutes(httplib::Server& server, const HttpServerConfig& config, api::Handler api) {
  // The session token was checked by the gate, before the body was read.
  auto forward = [api = std::move(api)](const httplib::Request& request,
                                        httplib::Response& response) {
    ForwardToApi(api, request, response);
  };
  const char* api_path = "/api(/.*)";
  server.Get(api_path, forward)
      .Post(api_path, forward)
      .Put(api_path, forward)
      .Patch(api_path, forward)
      .Delete(api_path, forward);

  server.Get("/static/(.*)", [web_dir = config.web_dir](const httplib::Request& request,
                                                        httplib::Response& response) {
    ServeStatic(web_dir, request, response);
  });
  server.Get("/", [web_dir = config.web_dir](const httplib::Request& request,
                                              httplib::Response& response) {
    ServeIndex(web_dir, request, response);
  });
  server.Get("/health", [port = config.port](const httplib::Request&, httplib::Response& response) {
    ServeHealth(port, response);
  });
  if (!config.metrics) return;
  server.Get("/metrics", [token = config.session_token, render = config.metrics](
                             const httplib::Request& request, httplib::Response& response) {
    ServeMetrics(token, render, request, response);
  });
}

}  // namespace qv::app

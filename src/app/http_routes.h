// The HTTP server's routes: the session API forwarder, the web directory's static files, the
// index page and the health probe; the session-token access check, which the server's gate
// (http_gate.h) runs in front of the index page and the API. The handlers share only read-only
// settings; safe from the server's threads.
#pragma once

#include <string>
#include <string_view>

#include "api/handler.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace qv::app {

struct HttpServerConfig;

// Registers, in this order: any method on /api/<path>, GET and HEAD below /static, GET on /,
// GET on /health and, when the config renders metrics, GET on /metrics.
void AddRoutes(httplib::Server& server, const HttpServerConfig& config, api::Handler api);

// True when the request may go on: no token is configured, or its "token" query value equals
// the configured one. Otherwise answers 403 and logs a warning that never shows the value.
bool CheckAccess(const std::string& token, const httplib::Request& request,
                 httplib::Response& response);

// True when a scraper may read the metrics: no token is configured, or the request carries it as
// "Authorization: Bearer <token>" (a scraper's way) or as the "token" query value (the page's).
// Otherwise answers 401 and logs a warning that never shows what was presented.
bool CheckScraper(const std::string& token, const httplib::Request& request,
                  httplib::Response& response);

// Byte-for-byte equality, lengths included, in a time that depends only on expected's length.
bool TokensEqual(std::string_view expected, std::string_view presented);

}  // namespace qv::app

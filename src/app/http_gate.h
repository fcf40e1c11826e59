// What every request must pass before the server routes it or reads its body: the Host it names
// must be one of the agent's own (a page of another site that rebinds its name to this machine
// is refused), an Origin it carries must be the page's own or a configured one (another site's
// page can neither read nor start sessions), the index page and the API need the session token,
// and a body must have a stated length within the cap. The server runs the gate on the request
// head, so a refused body is never read.
//
// Stateless beyond its read-only policy; safe from the server's threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::app {

inline constexpr size_t kMaxRequestBody = 256 * 1024;  // an offer is a few kilobytes

struct AccessPolicy {
  std::string session_token;                 // empty: no token check
  std::vector<std::string> allowed_origins;  // cross-origin pages that may use the API
  // Names accepted in Host beside localhost, loopback addresses and the address the request
  // came in on: the host name, and the names a proxy in front of the agent forwards.
  std::vector<std::string> host_names;
  size_t max_body = kMaxRequestBody;
};

// True when the request may go on; otherwise response holds the refusal.
bool PassGate(const AccessPolicy& policy, const httplib::Request& request,
              httplib::Response& response);

// The CORS headers, only for a configured origin's requests.
void AddCorsHeaders(const AccessPolicy& policy, const httplib::Request& request,
                    httplib::Response& response);

// Whether a Host header value names this agent, for a request that came in on local_address.
bool HostAllowed(const std::string& host, const std::string& local_address,
                 const std::vector<std::string>& host_names);

}  // namespace qv::app

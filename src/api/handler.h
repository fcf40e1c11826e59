// The session API: a handler that turns an SDP offer posted to /session into the SDP answer of a
// new remote screen connection, and tells the page its ICE servers at /ice-servers. The handler
// keeps the service (borrowed; it must outlive the handler), the profile and the frame rate; it may
// serve any number of requests at once.
//
// A connection made here has no other owner (it is not the session controller's, and gets no
// lost-connection callback), so the handler and its copies hold it until its session has ended
// (the next request lets go of it) or they are destroyed. Only a few such sessions may be live
// at once; a request beyond them is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "rtc/connection.h"
#include "rtc/webrtc/peer_connection.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::api {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct HandlerLimits {
  // The agent's own session: an offer may name only this one (another names another desk's
  // audio ring). Empty: any valid id is taken.
  std::string session_id;
  size_t max_sessions = 3;  // live API sessions at once
};

// The ICE servers a page is given, with credentials made for this request.
using IceServersSource = std::function<std::vector<rtc::webrtc::IceServer>()>;

// Serves the path "/session" and, when iceServers is set, "/ice-servers" (GET: the list as
// ice_servers_response.h writes it, never cached); any other path gets the plain 404 answer.
Handler MakeHandler(rtc::Service& service, std::string profile, int64_t fps,
                    HandlerLimits limits = {}, IceServersSource iceServers = nullptr);

// Prints "Error: <error>" to standard output and answers 500 with an empty body.
void handleError(httplib::Response& writer, const Error& error);

// The plain 404 answer of the server.
void NotFound(httplib::Response& writer);

}  // namespace qv::api

#include "api/handler.h"

#include <httplib.h>

#include <limits>
#include <memory>
#include <optional>

#include "api/ice_servers_response.h"
#include "api/session_request.h"
#include "common/log.h"
#include "rtc/held_connections.h"

namespace qv::api {
namespace {

// An index that no int can hold selects screen 0 like any other out-of-range index.
int ScreenIndex(int64_t screen) {
  if (screen < std::numeric_limits<int>::min() || screen > std::numeric_limits<int>::max()) {
    return -1;
  }
  return static_cast<int>(screen);
}

Result<std::string> CreateSession(rtc::Service& service, const std::string& profile, int64_t fps,
                                  const newSessionRequest& request, const HandlerLimits& limits,
                                  rtc::HeldConnections& held) {
  QV_RETURN_IF_ERROR(CheckSessionId(request.session_id, limits.session_id));
  // Each session holds a peer connection and its threads until it ends.
  std::optional<rtc::HeldConnections::Place> place = held.Reserve();
  if (!place) {
    return Fail(Sprintf("too many API sessions (at most %zu at once)", limits.max_sessions));
  }
  Stdoutf("✓ Creating connection - Profile: %s, FPS: %lld\n", profile.c_str(),
          static_cast<long long>(fps));
  QV_ASSIGN_OR_RETURN(auto connection,
                      service.CreateRemoteScreenConnectionWithProfile(
                          ScreenIndex(request.screen), static_cast<int>(fps), profile));
  if (!request.session_id.empty()) {
    connection->SetSessionID(request.session_id);
    Stdoutf("✓ Session ID set for audio: %s\n", request.session_id.c_str());
  }
  auto answer = connection->ProcessOffer(request.offer);
  if (answer) place->Keep(std::move(connection));
  return answer;
}

// The credentials in the body are made for this request alone: nobody may keep a copy.
void ServeIceServers(const IceServersSource& iceServers, const httplib::Request& request,
                     httplib::Response& writer) {
  if (request.method != "GET") {
    writer.status = 405;
    return;
  }
  writer.status = 200;
  writer.set_header("Cache-Control", "no-store");
  writer.set_content(encodeIceServersResponse(iceServers()), "application/json; charset=utf-8");
}

}  // namespace

Handler MakeHandler(rtc::Service& service, std::string profile, int64_t fps, HandlerLimits limits,
                    IceServersSource iceServers) {
  auto held = std::make_shared<rtc::HeldConnections>(limits.max_sessions);
  return [&service, profile = std::move(profile), fps, limits = std::move(limits),
          held = std::move(held), iceServers = std::move(iceServers)](
             const httplib::Request& request, httplib::Response& writer) {
    if (request.path == "/ice-servers" && iceServers) {
      return ServeIceServers(iceServers, request, writer);
    }
    if (request.path != "/session") return NotFound(writer);
    if (request.method != "POST") {
      writer.status = 405;
      return;
    }
    auto decoded = decodeNewSessionRequest(request.body);
    if (!decoded) return handleError(writer, decoded.error());
    auto answer = CreateSession(service, profile, fps, *decoded, limits, *held);
    if (!answer) return handleError(writer, answer.error());
    writer.status = 200;
    // No content type of our own: the server would otherwise label a body as plain text, and
    // that is what a sniffing client makes of a JSON text, so say so with the charset.
    writer.set_content(encodeNewSessionResponse(*answer), "text/plain; charset=utf-8");
  };
}

void handleError(httplib::Response& writer, const Error& error) {
  Stdoutf("Error: %s\n", error.message().c_str());
  writer.status = 500;
  writer.body.clear();
}

void NotFound(httplib::Response& writer) {
  writer.status = 404;
  writer.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace qv::api

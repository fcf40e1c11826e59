// The response of GET /api/ice-servers: the ICE servers the page gives its RTCPeerConnection, in
// the W3C form {"iceServers":[{"urls":[...]},{"urls":[...],"username":...,"credential":...}]},
// so that the page's candidates reach the same STUN server and TURN relay as the agent's.
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "rtc/webrtc/peer_connection.h"

namespace qv::api {

// The JSON body, with a line end after the object. An entry without a user name (STUN) has no
// "username" or "credential" member.
std::string encodeIceServersResponse(const std::vector<rtc::webrtc::IceServer>& servers);

}  // namespace qv::api

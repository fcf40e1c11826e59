// The STUN server webrtcbin is given: it takes one, written "stun://host:port", while the ICE
// server list is written the W3C way ("stun:host:port"). Pure function.
#pragma once

#include <string>
#include <vector>

#include "rtc/webrtc/peer_connection.h"

namespace qv::rtc::webrtc::internal {

// The first STUN URL of the list in webrtcbin's form; "" when there is none. TURN and other
// URLs are skipped: the list carries no credentials for them.
std::string StunServerUrl(const std::vector<IceServer>& servers);

}  // namespace qv::rtc::webrtc::internal

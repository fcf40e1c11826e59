// The TURN servers webrtcbin is given. It takes "turn://USER:PASSWORD@HOST:PORT" (and turns://),
// splits the user from the password at the first ':' and then percent-decodes both, while the
// ICE server list is written the W3C way (a "turn:HOST:PORT?transport=..." URL with the user name
// and credential beside it). A REST user name ("<expiry>:<name>") and a base64 password (+ / =)
// must therefore be percent-encoded, or the relay refuses them. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rtc/webrtc/peer_connection.h"

namespace qv::rtc::webrtc::internal {

// Every character but RFC 3986's unreserved ones as %XX.
std::string PercentEncode(std::string_view text);

// webrtcbin's URI for one TURN URL (as ValidateTurnUrl accepts it) with its credentials; the
// port defaults to 3478 (turn:) or 5349 (turns:). "" for a URL that is no TURN URL.
std::string TurnServerUri(std::string_view url, std::string_view username,
                          std::string_view credential);

// The URIs of every TURN URL in the list, in order.
std::vector<std::string> TurnServerUris(const std::vector<IceServer>& servers);

}  // namespace qv::rtc::webrtc::internal

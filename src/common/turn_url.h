// The forms in which a STUN server and a TURN relay are written on a command line, checked before
// any of them reaches a browser or webrtcbin (both refuse a whole configuration for one URL they
// cannot read). Shared by the agent and the signaling server. Pure functions; safe from any
// thread.
#pragma once

#include <string_view>

#include "common/error.h"

namespace qv {

// Accepts "turn:HOST[:PORT][?transport=udp|tcp]" and "turns:HOST[:PORT][?transport=tcp]"; HOST
// may be an IPv6 address in brackets. The error names what is wrong, never the URL's userinfo.
[[nodiscard]] Status ValidateTurnUrl(std::string_view url);

// Accepts "stun:HOST[:PORT]", HOST as for ValidateTurnUrl.
[[nodiscard]] Status ValidateStunUrl(std::string_view url);

}  // namespace qv

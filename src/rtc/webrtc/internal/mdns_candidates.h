// Browsers hide their local addresses behind mDNS names ("<uuid>.local") in the candidates they
// offer. GStreamer 1.22's ICE agent asks the system resolver for such a name, and when that
// fails (no mDNS responder, the usual case on a server) it never lets go of itself: every
// session would leave its ICE thread behind. The agent cannot reach those addresses anyway;
// connectivity checks from the browser to the agent's own candidates still connect the two
// (the browser's address is learnt as a peer-reflexive candidate).
// Pure text work; line ends are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace qv::rtc::webrtc::internal {

// The sdp without its "a=candidate:" lines whose address is an mDNS name.
std::string WithoutMdnsCandidates(std::string_view sdp);

}  // namespace qv::rtc::webrtc::internal

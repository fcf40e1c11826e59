// The ICE servers that a connection and the viewer's page are given: the STUN list and, when a
// relay is configured, one TURN entry with its credentials. These are static, or time-limited
// ones in the TURN REST form (common/turn_credential.h), made afresh for every connection and
// every page. Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "rtc/webrtc/peer_connection.h"

namespace qv::rtc {

// A session that outlives its credential loses its relay at the next refresh: a day covers any
// session the agent serves.
inline constexpr std::chrono::hours kTurnCredentialLifetime{24};

struct TurnSettings {
  std::vector<std::string> urls;  // as validated by ValidateTurnUrl; empty: no relay
  std::string username;           // the static user; with a secret, the name after the expiry
  std::string password;           // static credentials
  std::string secret;             // time-limited credentials instead
};

// The relay's URLs for a log line: "a, b". They never hold credentials (ValidateTurnUrl).
std::string JoinedUrls(const TurnSettings& turn);

// The STUN entry (when the list has one) and the TURN entry (when urls are set); a secret's
// credential expires kTurnCredentialLifetime after now.
std::vector<webrtc::IceServer> IceServersFor(const std::vector<std::string>& stunServers,
                                             const TurnSettings& turn,
                                             std::chrono::system_clock::time_point now);

}  // namespace qv::rtc

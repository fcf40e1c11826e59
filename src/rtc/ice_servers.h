// The ICE servers that a connection and the viewer's page are given: the STUN list and, when a
// relay is configured, one TURN entry with its credentials. These are static, or time-limited
// ones in the TURN REST form that a relay sharing the secret checks without any list of users
// (coturn's use-auth-secret): the user name "<expiry unix seconds>:<name>" and the password
// base64(HMAC-SHA1(secret, user name)), made afresh for every connection and every page.
// Pure functions; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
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

struct TurnCredential {
  std::string username;
  std::string password;
};

// Accepts "turn:HOST[:PORT][?transport=udp|tcp]" and "turns:HOST[:PORT][?transport=tcp]"; HOST
// may be an IPv6 address in brackets. The error names what is wrong, never the URL's userinfo.
[[nodiscard]] Status ValidateTurnUrl(std::string_view url);

// The relay's URLs for a log line: "a, b". They never hold credentials (ValidateTurnUrl).
std::string JoinedUrls(const TurnSettings& turn);

// base64(HMAC-SHA1(key, message)), padded.
std::string HmacSha1Base64(std::string_view key, std::string_view message);

// The REST credential of name that expires at expiry.
TurnCredential RestCredential(std::string_view secret, std::string_view name,
                              std::chrono::system_clock::time_point expiry);

// The STUN entry (when the list has one) and the TURN entry (when urls are set); a secret's
// credential expires kTurnCredentialLifetime after now.
std::vector<webrtc::IceServer> IceServersFor(const std::vector<std::string>& stunServers,
                                             const TurnSettings& turn,
                                             std::chrono::system_clock::time_point now);

}  // namespace qv::rtc

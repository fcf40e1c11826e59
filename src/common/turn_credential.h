// Time-limited TURN credentials in the TURN REST form, which a relay sharing the secret checks
// without any list of users (coturn's use-auth-secret): the user name "<expiry unix
// seconds>:<name>" and the password base64(HMAC-SHA1(secret, user name)). Made by the agent for
// its connections and pages, and by the signaling server for the pages it serves. Pure
// functions; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace qv {

struct TurnCredential {
  std::string username;
  std::string password;
};

// base64(HMAC-SHA1(key, message)), padded.
std::string HmacSha1Base64(std::string_view key, std::string_view message);

// The REST credential of name that expires at expiry.
TurnCredential RestCredential(std::string_view secret, std::string_view name,
                              std::chrono::system_clock::time_point expiry);

}  // namespace qv

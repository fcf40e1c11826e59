// The signaling client's own texts: the URL it dials, the register and pong messages, and the
// framing of every message (one JSON object per WebSocket message, members in alphabetical
// order, a line feed after the JSON text).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace qv::signaling {

// serverURL + "?id=" + agentID [+ "&type=" + clientType]: nothing is escaped, so the parent
// must pass values that are safe in a URL. The token stays out of it (URLs end up in logs and
// proxies); the Authorization header carries it.
std::string ConnectURL(const std::string& serverURL, const std::string& agentID,
                       const std::string& clientType);

nlohmann::json RegisterMessage(const std::string& agentID, const std::string& hostName,
                               const std::string& os, const std::string& token);

nlohmann::json PongMessage(std::time_t now);

std::string EncodeMessage(const nlohmann::json& message);

// A JSON object, or the reason why the text is not one.
[[nodiscard]] Result<nlohmann::json> DecodeMessage(std::string_view text);

// What stands in the log for the value of a member that names a credential.
inline constexpr const char* kNotShown = "(not shown)";

// The message as it may be logged: a copy whose members that name a credential ("token",
// "secret", "password", "credential", "ticket", "authorization" in any case, within any key, at
// any depth) hold kNotShown instead; none when it has no such member and may be logged as it is.
std::optional<nlohmann::json> WithoutSecrets(const nlohmann::json& message);

// The machine's host name, "unknown-pc" when it cannot be read.
std::string HostNameForRegister();

// The platform's name as the register message gives it: "Windows", else lower case ("linux").
std::string OsNameForRegister();

}  // namespace qv::signaling

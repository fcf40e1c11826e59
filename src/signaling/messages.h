// The signaling client's own texts: the URL it dials, the register and pong messages, and the
// framing of every message (one JSON object per WebSocket message, members in alphabetical
// order, a line feed after the JSON text).
#pragma once

#include <ctime>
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

// The machine's host name, "unknown-pc" when it cannot be read.
std::string HostNameForRegister();

// The platform's name as the register message gives it: "Windows", else lower case ("linux").
std::string OsNameForRegister();

}  // namespace qv::signaling

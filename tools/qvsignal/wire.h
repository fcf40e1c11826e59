// Text forms: a message as sent (one JSON object, members in key order, then a line feed) and
// a peer-supplied text as logged (quoted, escaped, shortened), so that nothing a browser or an
// agent sends can forge or break a log line. Also the reading of a received message's members.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace qv::signal_server {

std::string Wire(const nlohmann::json& message);

std::string Quoted(std::string_view text);

// A message's string member; empty when it is missing or not a string.
std::string StringMember(const nlohmann::json& message, const char* key);

}  // namespace qv::signal_server

// The request record of the session API: the JSON body of a POST to /api/session, decoded the
// way the API has always read it (keys matched without regard to letter case, unknown keys
// ignored, a missing key or a null value leaves the zero value). Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::api {

struct newSessionRequest {
  std::string offer;
  int64_t screen = 0;
  std::string session_id;  // empty when absent
};

// The request in body; an error for an empty body, malformed JSON or a value of the wrong type.
Result<newSessionRequest> decodeNewSessionRequest(std::string_view body);

// An offer's session id may be empty (the agent's own is meant) or name the agent's own session
// (own); any other names another desk's rings on this host and is refused, as is an id that the
// desk could not have made. The error never echoes the id. An empty own takes any valid id.
Status CheckSessionId(const std::string& requested, const std::string& own);

// {"answer": answer} as the response body, with a line end after the object.
std::string encodeNewSessionResponse(const std::string& answer);

}  // namespace qv::api

#include "api/session_request.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "shmem/section.h"

namespace qv::api {
namespace {

using Json = nlohmann::ordered_json;

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

Status TypeError(const Json& value, const char* field, const char* type) {
  return Fail(Sprintf("json: cannot unmarshal %s into field newSessionRequest.%s of type %s",
                      value.type_name(), field, type));
}

Status DecodeString(const Json& value, const char* field, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return TypeError(value, field, "string");
  out = value.get<std::string>();
  return {};
}

Status DecodeInt(const Json& value, const char* field, int64_t& out) {
  if (value.is_null()) return {};
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return {};
  }
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
    out = static_cast<int64_t>(value.get<uint64_t>());
    return {};
  }
  return TypeError(value, field, "int");
}

// Members are applied in the order they appear, so a later key that differs only in case wins.
Status DecodeMember(const std::string& key, const Json& value, newSessionRequest& request) {
  if (EqualFold(key, "offer")) return DecodeString(value, "offer", request.offer);
  if (EqualFold(key, "screen")) return DecodeInt(value, "screen", request.screen);
  if (EqualFold(key, "session_id")) return DecodeString(value, "session_id", request.session_id);
  return {};
}

Result<Json> Parse(std::string_view body) {
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("EOF");
  // Like a stream decoder, this reads the first JSON value and ignores what follows it. The
  // parser reports the place and cause of a syntax error only through its exception; it is
  // caught right here and becomes the error value.
  try {
    std::istringstream in{std::string(body)};
    Json json;
    in >> json;
    return json;
  } catch (const Json::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace

Result<newSessionRequest> decodeNewSessionRequest(std::string_view body) {
  QV_ASSIGN_OR_RETURN(auto json, Parse(body));
  newSessionRequest request;
  if (json.is_null()) return request;
  if (!json.is_object()) {
    return Fail(Sprintf("json: cannot unmarshal %s into newSessionRequest", json.type_name()));
  }
  for (const auto& [key, value] : json.items()) {
    QV_RETURN_IF_ERROR(DecodeMember(key, value, request));
  }
  return request;
}

std::string encodeNewSessionResponse(const std::string& answer) {
  Json response = {{"answer", answer}};
  // Invalid UTF-8 in the answer becomes U+FFFD instead of failing the whole response.
  return response.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Status CheckSessionId(const std::string& requested, const std::string& own) {
  if (requested.empty()) return {};
  QV_RETURN_IF_ERROR(shmem::ValidateSessionId(requested));
  if (!own.empty() && requested != own) {
    return Fail("session_id does not name this agent's session");
  }
  return {};
}

}  // namespace qv::api

#include "signaling/messages.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "common/json_depth.h"
#include "common/strings.h"

namespace qv::signaling {

std::string ConnectURL(const std::string& serverURL, const std::string& agentID,
                       const std::string& clientType) {
  std::string url = serverURL + "?id=" + agentID;
  if (!clientType.empty()) url += "&type=" + clientType;
  return url;
}

nlohmann::json RegisterMessage(const std::string& agentID, const std::string& hostName,
                               const std::string& os, const std::string& token) {
  return {{"type", "register"}, {"agent_id", agentID}, {"hostname", hostName},
          {"os", os},           {"token", token},      {"version", "1.0.0"}};
}

nlohmann::json PongMessage(std::time_t now) {
  return {{"type", "pong"}, {"timestamp", Rfc3339Local(now)}};
}

// nlohmann::json keeps an object's members sorted by key, so dump() writes them in order.
std::string EncodeMessage(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The server's messages nest two levels (an ICE candidate's object); the read thread logs every
// message it decodes, and printing a 200,000-level one ran that thread out of stack.
constexpr int kMaxNesting = 32;

Result<nlohmann::json> DecodeMessage(std::string_view text) {
  if (JsonNestsDeeperThan(text, kMaxNesting)) {
    return Fail(Sprintf("cannot decode a message nested deeper than %d levels", kMaxNesting));
  }
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& failure) {
    return Fail(failure.what());
  }
  if (!message.is_object()) {
    return Fail(Sprintf("cannot decode a JSON %s as an object", message.type_name()));
  }
  return message;
}

namespace {

bool NamesASecret(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word :
       {"token", "secret", "password", "credential", "ticket", "authorization"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return false;
}

// True when it replaced anything.
bool HideSecrets(nlohmann::json& value) {
  bool hidden = false;
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      if (NamesASecret(key)) {
        member = kNotShown;
        hidden = true;
      } else {
        hidden = HideSecrets(member) || hidden;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) hidden = HideSecrets(element) || hidden;
  }
  return hidden;
}

}  // namespace

std::optional<nlohmann::json> WithoutSecrets(const nlohmann::json& message) {
  nlohmann::json copy = message;
  if (!HideSecrets(copy)) return std::nullopt;
  return copy;
}

std::string HostNameForRegister() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown-pc";
  return name;
}

std::string OsNameForRegister() {
  utsname system{};
  if (::uname(&system) != 0) return "linux";
  std::string os = system.sysname;
  std::transform(os.begin(), os.end(), os.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return os;
}

}  // namespace qv::signaling

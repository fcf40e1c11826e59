// Who may open a WebSocket here, decided from the opening request alone: agents on /ws/agent
// with "Authorization: Bearer <token>", viewer pages on /ws/viewer?agent=<id>&token=<token>
// (browsers cannot set headers on a WebSocket). Stateless.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qv::signal_server {

enum class Role { kAgent, kViewer };

struct Admission {
  Role role;
  std::string agent_id;  // viewers: the agent they watch; agents name themselves when registering
};

struct Refusal {
  unsigned status;  // HTTP status of the refusal
  std::string reason;
};

struct OpeningRequest {
  std::string_view target;         // path and query
  std::string_view authorization;  // the header's value, empty when absent
  bool websocket_upgrade = false;
};

[[nodiscard]] std::expected<Admission, Refusal> Admit(const OpeningRequest& request,
                                                      std::string_view token);

// Compares in a time that depends on neither text's content nor length.
bool TokenMatches(std::string_view given, std::string_view expected);

// The percent-decoded value of a query parameter ("+" is a blank); empty when absent.
std::string QueryParam(std::string_view target, std::string_view name);

}  // namespace qv::signal_server

// Who may open a WebSocket here, decided from the opening request alone: agents on
// /ws/agent?id=<id> with "Authorization: Bearer <that id's agent credential>" (or, for an id
// "<pool>-<suffix>", the pool's credential: the agent is then a member of that pool), viewer pages
// on /ws/viewer?agent=<id>&ticket=<a ticket for that id> (browsers cannot set headers on a
// WebSocket). Credentials and tickets come from the server's secret (credentials.h). Stateless.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv::signal_server {

enum class Role { kAgent, kViewer };

struct Admission {
  Role role;
  std::string agent_id;  // viewers: the agent they watch; agents: the id their credential opens
  std::string pool{};    // agents admitted with a pool's credential: that pool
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

// now: seconds since the epoch, against which tickets expire.
[[nodiscard]] std::expected<Admission, Refusal> Admit(const OpeningRequest& request,
                                                      std::string_view secret, int64_t now);

// Whether text is a pool's name or a member's suffix: letters, digits and '-', 1 to 63 of them.
bool IsPoolName(std::string_view text);

// Compares in a time that depends on neither text's content nor length.
bool TokenMatches(std::string_view given, std::string_view expected);

// The percent-decoded value of a query parameter ("+" is a blank); empty when absent.
std::string QueryParam(std::string_view target, std::string_view name);

}  // namespace qv::signal_server

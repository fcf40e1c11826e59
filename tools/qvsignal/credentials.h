// Every credential the server accepts is derived from its one secret, so that it keeps no list:
// - an agent credential per agent id, which that agent presents as its bearer token and which
//   opens nothing but that id's registration;
// - a viewer ticket, "<expiry>.<mac>", which opens the viewer endpoint of one agent id until its
//   expiry (seconds since the epoch);
// - a pool credential per pool, which every member of the pool presents as its bearer token and
//   which opens the registration of any id "<pool>-<suffix>";
// - a claim credential per pool, which a portal's back end presents to claim a member and to
//   count the pool.
// All are HMAC-SHA256 over a text that names what they open, in unpadded base64url; the
// texts start differently, so that none can stand for another. Stateless.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::signal_server {

std::string AgentCredential(std::string_view secret, std::string_view agent_id);

std::string PoolCredential(std::string_view secret, std::string_view pool);

std::string ClaimCredential(std::string_view secret, std::string_view pool);

std::string ViewerTicket(std::string_view secret, std::string_view agent_id, int64_t expiry);

// Whether ticket opens agent_id at now (seconds since the epoch); the error says why not.
[[nodiscard]] Status CheckTicket(std::string_view secret, std::string_view agent_id,
                                 std::string_view ticket, int64_t now);

}  // namespace qv::signal_server

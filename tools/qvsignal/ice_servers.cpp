#include "qvsignal/ice_servers.h"

#include <nlohmann/json.hpp>

#include "common/turn_credential.h"
#include "qvsignal/wire.h"

namespace qv::signal_server {
namespace {

using nlohmann::json;

json TurnEntry(const IceSettings& ice, std::string_view agent_id,
               std::chrono::system_clock::time_point now) {
  if (ice.turn_secret.empty()) {
    return {{"urls", ice.turn_urls},
            {"username", ice.turn_username},
            {"credential", ice.turn_password}};
  }
  TurnCredential credential =
      RestCredential(ice.turn_secret, agent_id, now + ice.turn_ttl.value_or(kDefaultTurnTtl));
  return {{"urls", ice.turn_urls},
          {"username", std::move(credential.username)},
          {"credential", std::move(credential.password)}};
}

}  // namespace

std::string IceServersMessage(const IceSettings& ice, std::string_view agent_id,
                              std::chrono::system_clock::time_point now) {
  if (ice.empty()) return "";
  json servers = json::array();
  if (!ice.stun_urls.empty()) servers.push_back({{"urls", ice.stun_urls}});
  if (!ice.turn_urls.empty()) servers.push_back(TurnEntry(ice, agent_id, now));
  return Wire({{"type", "ice-servers"}, {"iceServers", std::move(servers)}});
}

std::string DescribeIceServers(const IceSettings& ice) {
  std::string text;
  for (const auto* urls : {&ice.stun_urls, &ice.turn_urls}) {
    for (const std::string& url : *urls) text += (text.empty() ? "" : ", ") + url;
  }
  if (ice.turn_urls.empty()) return text;
  if (ice.turn_secret.empty()) return text + " (user " + ice.turn_username + ")";
  const auto ttl = ice.turn_ttl.value_or(kDefaultTurnTtl).count();
  return text + " (time-limited credentials for " + std::to_string(ttl) + " s)";
}

}  // namespace qv::signal_server

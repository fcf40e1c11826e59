// The ICE servers the server gives each viewer page, so that a page behind a network that needs
// a relay reaches its agent through the same STUN server and TURN relay: an "ice-servers"
// message in the browser's RTCIceServer form. Static TURN credentials go to every page alike;
// with a secret each page gets its own time-limited one in the TURN REST form
// (common/turn_credential.h), named after the agent it watches. Pure functions; safe from any
// thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::signal_server {

// How long a page's REST credential lasts when --turn-ttl does not say.
inline constexpr std::chrono::seconds kDefaultTurnTtl{3600};

struct IceSettings {
  std::vector<std::string> stun_urls{};  // as ValidateStunUrl accepts them
  std::vector<std::string> turn_urls{};  // as ValidateTurnUrl accepts them; empty: no relay
  std::string turn_username{};           // static credentials
  std::string turn_password{};
  std::string turn_secret{};                       // REST credentials instead
  std::optional<std::chrono::seconds> turn_ttl{};  // the REST credentials' lifetime

  bool empty() const { return stun_urls.empty() && turn_urls.empty(); }
};

// {"type":"ice-servers","iceServers":[{"urls":[STUN...]},{"urls":[TURN...],"username":...,
// "credential":...}]} as sent to a viewer of agent_id at now; empty when none are configured.
std::string IceServersMessage(const IceSettings& ice, std::string_view agent_id,
                              std::chrono::system_clock::time_point now);

// The servers for the start-up line, without any password or secret.
std::string DescribeIceServers(const IceSettings& ice);

}  // namespace qv::signal_server

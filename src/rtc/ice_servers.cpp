#include "rtc/ice_servers.h"

#include <algorithm>
#include <iterator>

#include "common/turn_credential.h"

namespace qv::rtc {

std::string JoinedUrls(const TurnSettings& turn) {
  std::string text;
  for (const std::string& url : turn.urls) text += (text.empty() ? "" : ", ") + url;
  return text;
}

std::vector<webrtc::IceServer> IceServersFor(const std::vector<std::string>& stunServers,
                                             const TurnSettings& turn,
                                             std::chrono::system_clock::time_point now) {
  std::vector<webrtc::IceServer> servers;
  // An empty -stun-server (no STUN at all) or another scheme would make a browser refuse the
  // whole configuration.
  std::vector<std::string> stun;
  std::ranges::copy_if(stunServers, std::back_inserter(stun), [](const std::string& url) {
    return url.size() > 5 && (url.starts_with("stun:") || url.starts_with("stuns:"));
  });
  if (!stun.empty()) servers.push_back({std::move(stun), "", ""});
  if (turn.urls.empty()) return servers;
  if (turn.secret.empty()) {
    servers.push_back({turn.urls, turn.username, turn.password});
    return servers;
  }
  TurnCredential credential =
      RestCredential(turn.secret, turn.username, now + kTurnCredentialLifetime);
  servers.push_back({turn.urls, std::move(credential.username), std::move(credential.password)});
  return servers;
}

}  // namespace qv::rtc

#include "api/ice_servers_response.h"

#include <nlohmann/json.hpp>

namespace qv::api {

std::string encodeIceServersResponse(const std::vector<rtc::webrtc::IceServer>& servers) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const rtc::webrtc::IceServer& server : servers) {
    nlohmann::ordered_json entry = {{"urls", server.urls}};
    if (!server.username.empty()) {
      entry["username"] = server.username;
      entry["credential"] = server.credential;
    }
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json body = {{"iceServers", std::move(list)}};
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace qv::api

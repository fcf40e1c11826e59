#include "rtc/webrtc/internal/stun_url.h"

namespace qv::rtc::webrtc::internal {

std::string StunServerUrl(const std::vector<IceServer>& servers) {
  for (const IceServer& server : servers) {
    for (const std::string& url : server.urls) {
      if (url.starts_with("stun:")) {
        std::string address = url.substr(5);
        while (address.starts_with("/")) address.erase(0, 1);
        return "stun://" + address;
      }
    }
  }
  return "";
}

}  // namespace qv::rtc::webrtc::internal

#include "rtc/webrtc/internal/stun_url.h"

#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

TEST(StunUrlTest, GivesWebrtcbinTheFirstStunServer) {
  struct Case {
    std::vector<IceServer> servers;
    std::string url;
  };
  const Case cases[] = {
      {{{{"stun:stun.example.org:19302"}}}, "stun://stun.example.org:19302"},
      {{{{"turn:relay.example.org:3478", "stun:198.18.0.2:3478", "stun:other:1"}}},
       "stun://198.18.0.2:3478"},
      {{{{}}, {{"stun:second.example.org"}}}, "stun://second.example.org"},
      {{{{"turn:relay.example.org:3478"}}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StunServerUrl(c.servers), c.url) << c.url;
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

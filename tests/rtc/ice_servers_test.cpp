// The ICE servers a connection and the page are given: the list built from the STUN servers and a
// relay.
#include "rtc/ice_servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace qv::rtc {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using ::testing::ElementsAre;

TEST(IceServersTest, ListsTheStunServersAndTheRelayWithItsCredentials) {
  const system_clock::time_point now(seconds(1700000000));
  const std::vector<std::string> stun = {"stun:a.example:3478", "stun:b.example:19302"};

  std::vector<webrtc::IceServer> none = IceServersFor(stun, {}, now);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_THAT(none[0].urls, ElementsAre("stun:a.example:3478", "stun:b.example:19302"));
  EXPECT_EQ(none[0].username, "");

  TurnSettings fixed{.urls = {"turn:r.example:3478", "turns:r.example:5349"},
                     .username = "quorvex",
                     .password = "p@ss:w/rd",
                     .secret = ""};
  std::vector<webrtc::IceServer> relayed = IceServersFor(stun, fixed, now);
  ASSERT_EQ(relayed.size(), 2u);
  EXPECT_THAT(relayed[1].urls, ElementsAre("turn:r.example:3478", "turns:r.example:5349"));
  EXPECT_EQ(relayed[1].username, "quorvex");
  EXPECT_EQ(relayed[1].credential, "p@ss:w/rd");

  TurnSettings secret{.urls = {"turn:r.example:3478"},
                      .username = "agent-7",
                      .password = "",
                      .secret = "north-wind-secret"};
  std::vector<webrtc::IceServer> timed = IceServersFor(stun, secret, now);
  ASSERT_EQ(timed.size(), 2u);
  // A day after now: 1700000000 + 86400.
  EXPECT_EQ(timed[1].username, "1700086400:agent-7");
  EXPECT_EQ(timed[1].credential, "cwHIEyXq3BbF+axuF5G0iIcb2ug=");
  EXPECT_NE(IceServersFor(stun, secret, now + seconds(1))[1].credential, timed[1].credential);
}

TEST(IceServersTest, LeavesOutWhatABrowserWouldRefuse) {
  // "-stun-server=" asks for no STUN server at all; a browser refuses an empty URL or another
  // scheme, and with it the whole configuration.
  const system_clock::time_point now(seconds(1700000000));
  EXPECT_TRUE(IceServersFor({""}, {}, now).empty());
  EXPECT_TRUE(IceServersFor({}, {}, now).empty());
  std::vector<webrtc::IceServer> some =
      IceServersFor({"", "stun:", "http://x", "stun:a:1"}, {}, now);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_THAT(some[0].urls, ElementsAre("stun:a:1"));
  TurnSettings fixed{.urls = {"turn:r:3478"}, .username = "u", .password = "p", .secret = ""};
  std::vector<webrtc::IceServer> relayOnly = IceServersFor({""}, fixed, now);
  ASSERT_EQ(relayOnly.size(), 1u);
  EXPECT_THAT(relayOnly[0].urls, ElementsAre("turn:r:3478"));
}

}  // namespace
}  // namespace qv::rtc

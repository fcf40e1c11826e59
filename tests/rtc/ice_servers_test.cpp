// The ICE servers a connection and the page are given: which TURN URLs are accepted, the TURN
// REST credential against known vectors, and the list built from the STUN servers and a relay.
#include "rtc/ice_servers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

namespace qv::rtc {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(TurnUrlTest, AcceptsTheFormsARelayIsWrittenIn) {
  for (const char* url : {"turn:relay.example:3478", "turn:relay.example:3478?transport=udp",
                          "turn:relay.example:3478?transport=tcp", "turn:198.18.2.1:3478",
                          "turn:relay.example", "turn:[2001:db8::1]:3478", "turn:[::1]",
                          "turns:relay.example:5349", "turns:relay.example:443?transport=tcp",
                          "turn:relay-1.example_net:1", "turn:relay.example:65535"}) {
    Status valid = ValidateTurnUrl(url);
    EXPECT_TRUE(valid) << url << ": " << valid.error().message();
  }
}

TEST(TurnUrlTest, RefusesMalformedUrlsWithoutEchoingThem) {
  struct Case {
    const char* url;
    const char* reason;
  };
  const Case cases[] = {
      {"stun:relay.example:3478", "neither a turn: nor a turns: URL"},
      {"relay.example:3478", "neither a turn: nor a turns: URL"},
      {"turn://relay.example:3478", "without //"},
      {"turn:", "host is missing"},
      {"turn::3478", "host is missing"},
      {"turn:relay.example:", "port is not 1 to 65535"},
      {"turn:relay.example:0", "port is not 1 to 65535"},
      {"turn:relay.example:65536", "port is not 1 to 65535"},
      {"turn:relay.example:34a8", "port is not 1 to 65535"},
      {"turn:relay.example:3478?transport=sctp", "?transport=udp or ?transport=tcp"},
      {"turn:relay.example:3478?foo=bar", "?transport=udp or ?transport=tcp"},
      {"turns:relay.example:5349?transport=udp", "only ?transport=tcp"},
      {"turn:[2001:db8::1:3478", "IPv6 address is malformed"},
      {"turn:[2001:db8::1]x", "text after the address"},
      {"turn:relay example:3478", "host is missing or malformed"},
      {"turn:quorvex:Hunter2@relay.example:3478", "not in the URL"},
      {"turn:quorvex:Hunter2@relay.example", "not in the URL"},
  };
  for (const Case& c : cases) {
    Status valid = ValidateTurnUrl(c.url);
    ASSERT_FALSE(valid) << c.url;
    EXPECT_THAT(valid.error().message(), HasSubstr(c.reason)) << c.url;
    EXPECT_THAT(valid.error().message(), Not(HasSubstr("Hunter2"))) << c.url;
  }
}

TEST(TurnCredentialTest, HmacSha1MatchesKnownVectors) {
  // RFC 2202, test cases 1 and 2, in base64.
  EXPECT_EQ(HmacSha1Base64(std::string(20, '\x0b'), "Hi There"), "thcxhlUFcmTii8C2+zeMjvFGvgA=");
  EXPECT_EQ(HmacSha1Base64("Jefe", "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

TEST(TurnCredentialTest, RestCredentialIsTheExpiryAndNameSignedWithTheSecret) {
  // As `printf '1700086400:agent-7' | openssl dgst -sha1 -hmac north-wind-secret -binary |
  // base64` gives it, and as coturn's use-auth-secret checks it.
  TurnCredential credential =
      RestCredential("north-wind-secret", "agent-7", system_clock::time_point(seconds(1700086400)));
  EXPECT_EQ(credential.username, "1700086400:agent-7");
  EXPECT_EQ(credential.password, "cwHIEyXq3BbF+axuF5G0iIcb2ug=");
}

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

// Which STUN and TURN URLs are accepted, and that a refusal never echoes the URL's credentials.
#include "common/turn_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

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

TEST(StunUrlTest, AcceptsHostAndPortAndRefusesTheRest) {
  for (const char* url :
       {"stun:stun.example:3478", "stun:198.18.0.2", "stun:[2001:db8::1]:19302"}) {
    Status valid = ValidateStunUrl(url);
    EXPECT_TRUE(valid) << url << ": " << valid.error().message();
  }
  struct Case {
    const char* url;
    const char* reason;
  };
  const Case cases[] = {
      {"turn:relay.example:3478", "not a stun: URL"},
      {"stuns:stun.example:5349", "not a stun: URL"},
      {"stun://stun.example:3478", "without //"},
      {"stun:", "host is missing"},
      {"stun:stun.example:99999", "port is not 1 to 65535"},
      {"stun:stun.example:3478?transport=udp", "only HOST[:PORT]"},
      {"stun:user:Hunter2@stun.example", "only HOST[:PORT]"},
  };
  for (const Case& c : cases) {
    Status valid = ValidateStunUrl(c.url);
    ASSERT_FALSE(valid) << c.url;
    EXPECT_THAT(valid.error().message(), HasSubstr(c.reason)) << c.url;
    EXPECT_THAT(valid.error().message(), Not(HasSubstr("Hunter2"))) << c.url;
  }
}

}  // namespace
}  // namespace qv

// webrtcbin's TURN URIs: the credentials percent-encoded into the userinfo, checked by decoding
// them the way webrtcbin does (split at the first ':', then unescape each part).
#include "rtc/webrtc/internal/turn_uri.h"

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace qv::rtc::webrtc::internal {
namespace {

using ::testing::ElementsAre;

// The user and password webrtcbin reads from the URI.
std::pair<std::string, std::string> DecodedUserinfo(const std::string& uri) {
  const size_t start = uri.find("://") + 3;
  const std::string userinfo = uri.substr(start, uri.find('@', start) - start);
  const size_t colon = userinfo.find(':');
  auto unescape = [](const std::string& part) {
    std::unique_ptr<char, decltype(&g_free)> text(g_uri_unescape_string(part.c_str(), nullptr),
                                                  &g_free);
    return text ? std::string(text.get()) : std::string("<invalid>");
  };
  return {unescape(userinfo.substr(0, colon)), unescape(userinfo.substr(colon + 1))};
}

TEST(TurnUriTest, PercentEncodesAllButUnreservedCharacters) {
  EXPECT_EQ(PercentEncode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(PercentEncode("1700086400:agent"), "1700086400%3Aagent");
  EXPECT_EQ(PercentEncode("a+b/c=d@e%f g"), "a%2Bb%2Fc%3Dd%40e%25f%20g");
  EXPECT_EQ(PercentEncode("\xc3\xa9"), "%C3%A9");
  EXPECT_EQ(PercentEncode(""), "");
}

TEST(TurnUriTest, CarriesTheCredentialsThatWebrtcbinReadsBack) {
  struct Case {
    const char* url;
    const char* username;
    const char* password;
    const char* uri;
  };
  const Case cases[] = {
      {"turn:198.18.2.1:3478?transport=udp", "quorvex", "secret",
       "turn://quorvex:secret@198.18.2.1:3478?transport=udp"},
      // A REST credential: the user name holds the ':' webrtcbin splits at, the base64
      // password '+', '/' and '='.
      {"turn:r.example:3478", "1700086400:agent-7", "cwHIEyXq3BbF+axuF5G0iIcb2ug=",
       "turn://1700086400%3Aagent-7:cwHIEyXq3BbF%2BaxuF5G0iIcb2ug%3D@r.example:3478"},
      {"turns:r.example:5349?transport=tcp", "u", "p@ss:w/rd%2B",
       "turns://u:p%40ss%3Aw%2Frd%252B@r.example:5349?transport=tcp"},
      // The port webrtcbin needs, when the URL leaves it out.
      {"turn:r.example", "u", "p", "turn://u:p@r.example:3478"},
      {"turns:r.example", "u", "p", "turns://u:p@r.example:5349"},
      {"turn:[2001:db8::1]", "u", "p", "turn://u:p@[2001:db8::1]:3478"},
      {"turn:[2001:db8::1]:3479?transport=tcp", "u", "p",
       "turn://u:p@[2001:db8::1]:3479?transport=tcp"},
  };
  for (const Case& c : cases) {
    const std::string uri = TurnServerUri(c.url, c.username, c.password);
    EXPECT_EQ(uri, c.uri) << c.url;
    EXPECT_EQ(DecodedUserinfo(uri),
              std::make_pair(std::string(c.username), std::string(c.password)))
        << c.url;
  }
}

TEST(TurnUriTest, TakesOnlyTheTurnUrlsOfTheList) {
  EXPECT_EQ(TurnServerUri("stun:s.example:3478", "u", "p"), "");
  const std::vector<IceServer> servers = {
      {{"stun:s.example:3478"}, "", ""},
      {{"turn:a.example:3478?transport=udp", "turn:a.example:3478?transport=tcp"}, "u", "p"},
      {{"turns:b.example:5349"}, "v", "q"},
  };
  EXPECT_THAT(TurnServerUris(servers),
              ElementsAre("turn://u:p@a.example:3478?transport=udp",
                          "turn://u:p@a.example:3478?transport=tcp", "turns://v:q@b.example:5349"));
  EXPECT_TRUE(TurnServerUris({{{"stun:s.example:3478"}, "", ""}}).empty());
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

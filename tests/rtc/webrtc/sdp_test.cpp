/*
 * Parses SDP text into a session description and checks the parts a caller relies on: the
 * untouched text, the session attributes, and the media sections with their formats and attributes
 * in order. One test takes a whole browser offer and one a minimal offer with bare line feeds. The
 * last feeds in text that must be refused and matches the error, which names the offending line
 * where there is one.
 */
#include "rtc/webrtc/sdp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtc/webrtc/chrome_offer.h"

namespace qv::rtc::webrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(SdpTest, ParsesTheSectionsOfABrowserOffer) {
  std::string text = testing::ChromeOffer();
  Result<SessionDescription> offer = ParseSessionDescription(SdpType::kOffer, text);
  ASSERT_TRUE(offer) << offer.error().message();

  EXPECT_EQ(offer->sdp, text);
  EXPECT_EQ(offer->type, SdpType::kOffer);
  // Fatal, because the sections are indexed below.
  ASSERT_EQ(offer->media.size(), 3u);
  const MediaDescription& video = offer->media[0];
  EXPECT_EQ(video.media, "video");
  EXPECT_EQ(video.port, 9);
  EXPECT_EQ(video.protocol, "UDP/TLS/RTP/SAVPF");
  EXPECT_THAT(video.formats, ElementsAre("96", "97", "102", "103", "104", "107", "108", "109"));
  EXPECT_TRUE(video.HasAttribute("recvonly"));
  EXPECT_FALSE(video.HasAttribute("sendrecv"));
  // A flag attribute that is present has an empty value, while a missing one, such as ssrc below,
  // gives nullopt. Callers can therefore tell the two apart.
  EXPECT_EQ(video.AttributeValue("recvonly"), "");
  EXPECT_EQ(video.AttributeValue("rtpmap"), "96 VP8/90000");  // the first one
  EXPECT_EQ(video.AttributeValue("mid"), "0");
  EXPECT_EQ(video.AttributeValue("ssrc"), std::nullopt);

  EXPECT_EQ(offer->media[1].media, "audio");
  EXPECT_THAT(offer->media[2].formats, ElementsAre("webrtc-datachannel"));
  ASSERT_FALSE(offer->attributes.empty());
  // Lines ahead of the first media line belong to the session and are kept apart from the
  // attributes of the sections.
  EXPECT_EQ(offer->attributes[0].key, "group");
  EXPECT_EQ(offer->attributes[0].value, "BUNDLE 0 1 2");
}

TEST(SdpTest, AcceptsBareLineFeeds) {
  Result<SessionDescription> offer =
      ParseSessionDescription(SdpType::kOffer,
                              "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\n"
                              "m=video 9 RTP/AVP 96\na=sendrecv\n");
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_EQ(offer->media.size(), 1u);
  EXPECT_TRUE(offer->media[0].HasAttribute("sendrecv"));
}

// Line numbers in the errors start at 1. Text whose first line is not the version is refused as a
// whole, without a line number. The media line "video 9" has only a kind and a port, with neither
// protocol nor format.
TEST(SdpTest, RejectsTextThatIsNotSdp) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "does not begin with"},
      {"json", "{\"type\":\"offer\"}", "does not begin with"},
      {"no version first", "o=- 1 1 IN IP4 0.0.0.0\r\nv=0\r\n", "does not begin with"},
      {"line without equals sign", "v=0\r\nhello\r\n", "invalid SDP line 2"},
      {"upper-case type", "v=0\r\nM=video 9 RTP/AVP 96\r\n", "invalid SDP line 2"},
      {"media line too short", "v=0\r\nm=video 9\r\n", "invalid SDP media line 2"},
  };
  for (const Case& c : cases) {
    Result<SessionDescription> parsed = ParseSessionDescription(SdpType::kOffer, c.text);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_THAT(parsed.error().message(), HasSubstr(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace qv::rtc::webrtc

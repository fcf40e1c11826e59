/*
 * Feeds one sample SDP answer through the rewriting functions and compares the text that comes
 * out. The tests cover feedback lines, stream and track names, the data channel's message size,
 * and lines that must pass through untouched. Expected strings mostly end in CRLF, so they check
 * whole lines, and several span neighbouring lines to fix their order as well.
 */
#include "rtc/webrtc/internal/answer_rewrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The shape webrtcbin 1.22 answers a Chromium offer with.
constexpr const char* kAnswer =
    "v=0\r\n"
    "o=- 1 2 IN IP4 0.0.0.0\r\n"
    "s=-\r\n"
    "t=0 0\r\n"
    "a=group:BUNDLE 0 1 2\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n"
    "a=mid:0\r\n"
    "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
    "a=rtpmap:102 H264/90000\r\n"
    "a=rtcp-fb:102 nack\r\n"
    "a=rtcp-fb:102 nack pli\r\n"
    "a=rtcp-fb:102 ccm fir\r\n"
    "a=rtcp-fb:102 goog-remb\r\n"
    "a=rtcp-fb:102 transport-cc\r\n"
    "a=fmtp:102 packetization-mode=1\r\n"
    "a=ssrc:287454020 msid:user1@host-1 webrtctransceiver0\r\n"
    "a=ssrc:287454020 cname:user1@host-1\r\n"
    "a=sendonly\r\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n"
    "a=mid:1\r\n"
    "a=rtpmap:111 OPUS/48000/2\r\n"
    "a=rtcp-fb:111 transport-cc\r\n"
    "a=msid:user1@host-1 webrtctransceiver1\r\n"
    "a=ssrc:1432778632 msid:user1@host-1 webrtctransceiver1\r\n"
    "a=ssrc:1432778632 cname:user1@host-1\r\n"
    "a=sendonly\r\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
    "a=mid:2\r\n"
    "a=sctp-port:5000\r\n";

// The numbers must equal the SSRCs in the sample answer's video and audio sections, because that
// is how a section finds its stream and track names.
const std::vector<SenderIdentity> kSenders = {
    {287454020, "remote-screen", "0b4b0c2e-1a4d-4c51-9a49-d2f8c1f0b1aa"},
    {1432778632, "remote-audio", "audio"},
};

TEST(AnswerRewriteTest, DropsTheFeedbackTheAgentDoesNotActOn) {
  std::string answer = RewriteAnswer(kAnswer, kSenders);
  // The line end is part of the pattern: without it this would also match "nack pli", which has to
  // survive.
  EXPECT_THAT(answer, Not(HasSubstr("a=rtcp-fb:102 nack\r\n")));
  EXPECT_THAT(answer, Not(HasSubstr("goog-remb")));
  EXPECT_THAT(answer, Not(HasSubstr("transport-cc")));
  // The header extension's URI spells the name with "wide", so the check above for "transport-cc"
  // would not notice if the extmap line stayed.
  EXPECT_THAT(answer, Not(HasSubstr("transport-wide-cc")));
  EXPECT_THAT(answer, HasSubstr("a=rtcp-fb:102 nack pli\r\n"));
  EXPECT_THAT(answer, HasSubstr("a=rtcp-fb:102 ccm fir\r\n"));
}

// Generic NACK is honoured where RTX was negotiated: the lost packet is sent again.
TEST(AnswerRewriteTest, KeepsNackWhereRetransmissionWasNegotiated) {
  std::string withRtx = kAnswer;
  // Replacing zero characters inserts the RTX lines in front of the plain nack line. The apt=102
  // parameter ties payload 103 to the H.264 payload, which is what makes nack on 102 worth
  // keeping.
  withRtx.replace(withRtx.find("a=rtcp-fb:102 nack\r\n"), 0,
                  "a=rtpmap:103 rtx/90000\r\na=fmtp:103 apt=102\r\n");
  std::string answer = RewriteAnswer(withRtx, kSenders);
  EXPECT_THAT(answer, HasSubstr("a=rtcp-fb:102 nack\r\n"));
  EXPECT_THAT(answer, HasSubstr("a=rtcp-fb:102 nack pli\r\n"));
  EXPECT_THAT(answer, Not(HasSubstr("goog-remb")));
}

TEST(AnswerRewriteTest, NamesEachSectionsStreamAndTrack) {
  std::string answer = RewriteAnswer(kAnswer, kSenders);
  // The sample's video section has no a=msid line of its own, so one is expected to be added ahead
  // of its SSRC lines, while the cname line stays as it was.
  EXPECT_THAT(answer, HasSubstr("a=msid:remote-screen 0b4b0c2e-1a4d-4c51-9a49-d2f8c1f0b1aa\r\n"
                                "a=ssrc:287454020 msid:remote-screen "
                                "0b4b0c2e-1a4d-4c51-9a49-d2f8c1f0b1aa\r\n"
                                "a=ssrc:287454020 cname:user1@host-1\r\n"));
  // Audio already carries an a=msid line, which must take the new names. The check below for the
  // old transceiver names would catch a leftover copy.
  EXPECT_THAT(answer, HasSubstr("a=msid:remote-audio audio\r\n"
                                "a=ssrc:1432778632 msid:remote-audio audio\r\n"));
  EXPECT_THAT(answer, Not(HasSubstr("webrtctransceiver")));
}

TEST(AnswerRewriteTest, StatesTheMessageSizeTheAgentTakes) {
  EXPECT_THAT(RewriteAnswer(kAnswer, kSenders),
              HasSubstr("a=sctp-port:5000\r\na=max-message-size:65536\r\n"));
  // The input already states 65536 from the first rewrite, so this shows the size being replaced,
  // not a second line being added.
  std::string stated = WithMaxMessageSize(RewriteAnswer(kAnswer, kSenders), 262144);
  EXPECT_THAT(stated, HasSubstr("a=sctp-port:5000\r\na=max-message-size:262144\r\n"));
  EXPECT_THAT(stated, Not(HasSubstr("65536")));
}

TEST(AnswerRewriteTest, LeavesOtherLinesAndLineEndsAlone) {
  // With no senders given, no SSRC can match, so the original msid text must remain.
  std::string answer = RewriteAnswer(kAnswer, {});
  EXPECT_THAT(answer, HasSubstr("a=ssrc:287454020 msid:user1@host-1 webrtctransceiver0\r\n"));
  EXPECT_THAT(answer, HasSubstr("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
                                "a=mid:2\r\na=sctp-port:5000\r\n"));
  // Bare newlines must come out as bare newlines. The nack line still goes, since no RTX payload
  // is mapped to 96, and nothing is added because there is no data channel section.
  EXPECT_EQ(RewriteAnswer("v=0\nm=video 9 RTP/AVP 96\na=rtcp-fb:96 nack\n", {}),
            "v=0\nm=video 9 RTP/AVP 96\n");
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

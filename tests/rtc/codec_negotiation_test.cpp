// Codec negotiation on a table of offers: Chromium's own, and hand-made ones for each rule.
#include "rtc/codec_negotiation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "common/log_capture.h"
#include "rtc/fakes.h"
#include "rtc/webrtc/chrome_offer.h"

namespace qv::rtc {
namespace {

using ::testing::HasSubstr;

// An offer made of the given sections ("m=" line first, then attribute lines).
std::string Offer(const std::vector<std::string>& sections) {
  // The session-level lines that precede the first media section. Sections are appended unchanged,
  // so they must bring their own CRLF line ends.
  std::string text = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  for (const std::string& section : sections) text += section;
  return text;
}

// Attribute lines only, without an "m=" line, so that a case can put its own payload list in
// front. Payload 102 meets the H264 rule through packetization-mode=1.
const std::string kH264Pm1 =
    "a=rtpmap:102 H264/90000\r\na=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1\r\n";
// Payload 0 deliberately has no rtpmap here: in a video section that would end the negotiation, in
// an audio section it must not.
const std::string kAudio = "m=audio 9 UDP/TLS/RTP/SAVPF 111 0\r\na=rtpmap:111 opus/48000/2\r\n";

// One row of the table. A row that expects failure needs at least one entry in lines, because the
// test takes the last one as the error message.
struct NegotiationCase {
  const char* name;
  std::string offer;
  std::set<encoders::Codec> supported;
  // The rows use 1 for H264 and 2 for VP8.
  int codec;  // 0: negotiation fails
  const char* mime;
  uint32_t clock;
  std::vector<const char*> lines;  // expected in the log; when it fails, the error comes last
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NegotiationCase. Without it, a failure would print the struct's raw bytes.
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

class FindBestCodecTest : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(FindBestCodecTest, PicksTheCodecByTheRules) {
  const NegotiationCase& param = GetParam();
  Result<webrtc::SessionDescription> offer =
      webrtc::ParseSessionDescription(webrtc::SdpType::kOffer, param.offer);
  // Stops here when the offer itself does not parse, so that a mistake in a row is not taken for a
  // failed negotiation.
  ASSERT_TRUE(offer) << offer.error().message();
  // Created after parsing and before the negotiation, so that the captured text covers the latter.
  testing::LogCapture log;
  Result<NegotiatedCodec> chosen =
      findBestCodec(*offer, fakes::FakeEncoderService(param.supported));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Starting findBestCodec..."));
  // For a failing row the last entry is compared with the returned error instead of being searched
  // for in the log. Two entries, as in Vp8OnlyIsNotSupported, leave one to search for; a single
  // one, as in MissingRtpmapFailsEvenBeforeAnAcceptableCodec, leaves none.
  const size_t logged = param.codec == 0 ? param.lines.size() - 1 : param.lines.size();
  // Looks for substrings one by one, so the order of the log lines is not checked.
  for (size_t i = 0; i < logged; ++i) EXPECT_THAT(text, HasSubstr(param.lines[i]));
  if (param.codec == 0) {
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message(), param.lines.back());
    return;
  }
  ASSERT_TRUE(chosen) << chosen.error().message();
  EXPECT_EQ(chosen->codec, param.codec);
  EXPECT_EQ(chosen->capability.mime_type, param.mime);
  EXPECT_EQ(chosen->capability.clock_rate, param.clock);
  // Channels and fmtp stay at their empty values even when the chosen payload has an fmtp line in
  // the offer, as 102 does in kH264Pm1.
  EXPECT_EQ(chosen->capability.channels, 0);
  EXPECT_EQ(chosen->capability.sdp_fmtp_line, "");
}

const std::set<encoders::Codec> kH264Only = {encoders::kCodecH264};
// Used with the same Chromium offer as kH264Only, to show that VP8 wins over H264 once the local
// encoder supports both.
const std::set<encoders::Codec> kBoth = {encoders::kCodecH264, encoders::kCodecVP8};

INSTANTIATE_TEST_SUITE_P(
    Offers, FindBestCodecTest,
    ::testing::Values(
        NegotiationCase{"Chromium",
                        webrtc::testing::ChromeOffer(),
                        kH264Only,
                        1,
                        "video/H264",
                        90000,
                        {"Local encoder VP8 support: false", "Local encoder H264 support: true",
                         "Found offered codec: VP8 (Payload: 96, Clock: 90000, Fmtp: )",
                         "Found offered codec: RTX (Payload: 97, Clock: 90000, Fmtp: apt=96)",
                         "H264 codec matched SDP criteria (packetization-mode=1).",
                         "Selected codec: H264 (Client offered & local supported)"}},
        NegotiationCase{"ChromiumWithVp8Supported",
                        webrtc::testing::ChromeOffer(),
                        kBoth,
                        2,
                        "video/VP8",
                        90000,
                        {"VP8 codec matched SDP criteria.",
                         "Selected codec: VP8 (Client offered & local supported)"}},
        NegotiationCase{"PacketizationModeZeroIsSkipped",
                        Offer({"m=video 9 UDP/TLS/RTP/SAVPF 102 106\r\n"
                               "a=rtpmap:102 H264/90000\r\n"
                               "a=fmtp:102 packetization-mode=0;profile-level-id=42001f\r\n"
                               "a=rtpmap:106 h264/96000\r\n"
                               "a=fmtp:106 packetization-mode=1;profile-level-id=42e01f\r\n"}),
                        kH264Only,
                        1,
                        "video/H264",
                        96000,
                        {"H264 offered, but missing packetization-mode=1. Skipping.",
                         "Found offered codec: H264 (Payload: 106, Clock: 96000, Fmtp: "
                         "packetization-mode=1;profile-level-id=42e01f)"}},
        NegotiationCase{"Vp8OnlyIsNotSupported",
                        Offer({"m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=rtpmap:96 VP8/90000\r\n"}),
                        kH264Only,
                        0,
                        "",
                        0,
                        {"Final Check: VP8 Found=true, Supported=false | H264 Found=false, "
                         "Supported=true",
                         "Couldn't find a matching codec"}},
        NegotiationCase{"RtpmapOnlyInTheAudioSection",
                        Offer({kAudio, "m=video 9 UDP/TLS/RTP/SAVPF 111 102\r\n" + kH264Pm1}),
                        kH264Only,
                        1,
                        "video/H264",
                        90000,
                        {"Found offered codec: OPUS (Payload: 111, Clock: 48000, Fmtp: )"}},
        NegotiationCase{"MissingRtpmapFailsEvenBeforeAnAcceptableCodec",
                        Offer({"m=video 9 UDP/TLS/RTP/SAVPF 127 102\r\n" + kH264Pm1}),
                        kH264Only,
                        0,
                        "",
                        0,
                        {"Can't find codec for 127"}},
        NegotiationCase{"AudioFormatsAreNeverConsidered",
                        Offer({"m=audio 9 UDP/TLS/RTP/SAVPF 8\r\n",
                               "m=video 9 UDP/TLS/RTP/SAVPF 102\r\n" + kH264Pm1}),
                        kH264Only,
                        1,
                        "video/H264",
                        90000,
                        {}},
        NegotiationCase{
            "DatachannelAndNonNumericTokensAreSkipped",
            Offer({"m=video 9 UDP/TLS/RTP/SAVPF webrtc-datachannel h264 102\r\n" + kH264Pm1}),
            kH264Only,
            1,
            "video/H264",
            90000,
            {}},
        NegotiationCase{"PayloadTypeIsTheLowEightBits",
                        Offer({"m=video 9 UDP/TLS/RTP/SAVPF 358\r\n" + kH264Pm1}),
                        kH264Only,
                        1,
                        "video/H264",
                        90000,
                        {"(Payload: 102,"}},
        NegotiationCase{"NoVideoSection",
                        Offer({kAudio}),
                        kH264Only,
                        0,
                        "",
                        0,
                        {"Final Check: VP8 Found=false, Supported=false | H264 Found=false, "
                         "Supported=true",
                         "Couldn't find a matching codec"}}),
    [](const ::testing::TestParamInfo<NegotiationCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace qv::rtc

// Which candidate lines leave the browser's offer before webrtcbin sees it.
#include "rtc/webrtc/internal/mdns_candidates.h"

#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

// One filter run: the text given to WithoutMdnsCandidates and the exact text it must return. The
// name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct Case {
  const char* name;
  const char* sdp;
  const char* expected;
};

class MdnsCandidatesTest : public ::testing::TestWithParam<Case> {};

TEST_P(MdnsCandidatesTest, DropsOnlyCandidatesAtMdnsNames) {
  // The whole text is compared, so a changed line end in a line that stays fails the test too.
  EXPECT_EQ(WithoutMdnsCandidates(GetParam().sdp), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MdnsCandidatesTest,
    ::testing::Values(
        Case{"MdnsHostCandidateGoesOtherLinesStayWithTheirLineEnds",
             "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
             "a=candidate:1 1 udp 2122260223 0b8e7c2a-4f1e-4d2b-9a37-1c2d3e4f5a6b.local 50000 "
             "typ host generation 0\r\n"
             "a=mid:0\r\n",
             "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:0\r\n"},
        Case{"AddressesStay",
             "a=candidate:1 1 udp 2122260223 198.18.0.2 50000 typ host\n"
             "a=candidate:2 1 udp 2122262783 fe80::1 50001 typ host\n"
             "a=candidate:3 1 tcp 1518280447 203.0.113.9 9 typ srflx raddr x.local rport 0\n",
             "a=candidate:1 1 udp 2122260223 198.18.0.2 50000 typ host\n"
             "a=candidate:2 1 udp 2122262783 fe80::1 50001 typ host\n"
             "a=candidate:3 1 tcp 1518280447 203.0.113.9 9 typ srflx raddr x.local rport 0\n"},
        Case{"NameInCapitalsAndLastLineWithoutLineEnd",
             "a=mid:0\na=candidate:1 1 UDP 1 HOST.LOCAL 1 typ host", "a=mid:0\n"},
        Case{"ShortOrOddLinesStay",
             "a=candidate:1 1 udp\na=candidate:\na=x.local\na=candidate:1 1 udp 1 .local 1\n",
             "a=candidate:1 1 udp\na=candidate:\na=x.local\na=candidate:1 1 udp 1 .local 1\n"}),
    [](const ::testing::TestParamInfo<Case>& tested) { return tested.param.name; });

}  // namespace
}  // namespace qv::rtc::webrtc::internal

// The session's plan on a table of Chromium-shaped offers and profiles: the video path, the
// codec the track is answered with and the one encoded, the send direction and the sound.
#include "rtc/session_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/log_capture.h"
#include "rtc/fakes.h"
#include "rtc/webrtc/chrome_offer.h"

namespace qv::rtc {
namespace {

using ::testing::HasSubstr;
using webrtc::TransceiverDirection;
using webrtc::testing::ChromeOffer;
using webrtc::testing::OfferShape;

OfferShape Shape(std::string video, std::string audio = "recvonly") {
  OfferShape shape;
  shape.video_direction = std::move(video);
  shape.audio_direction = std::move(audio);
  return shape;
}

OfferShape With(OfferShape shape, bool OfferShape::*member, bool value) {
  shape.*member = value;
  return shape;
}

struct PlanCase {
  const char* name;
  const char* profile;  // "": no profile config
  OfferShape shape;
  bool dataChannel;
  const char* trackMime;
  encoders::Codec codec;
  std::optional<TransceiverDirection> direction;
  bool audio;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanSessionTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanSessionTest, PlansTheSessionFromTheOfferAndTheProfile) {
  const PlanCase& param = GetParam();
  Result<webrtc::SessionDescription> offer =
      webrtc::ParseSessionDescription(webrtc::SdpType::kOffer, ChromeOffer(param.shape));
  ASSERT_TRUE(offer) << offer.error().message();
  std::optional<encoders::EncoderConfig> config;
  if (*param.profile) config = encoders::GetProfileConfig(param.profile);
  testing::LogCapture log;
  const fakes::FakeEncoderService service{{encoders::kCodecH264, encoders::kCodecDelta}};
  Result<SessionPlan> plan = PlanSession(*offer, config ? &*config : nullptr, service);
  ASSERT_TRUE(plan) << plan.error().message();
  EXPECT_EQ(plan->dataChannel, param.dataChannel);
  EXPECT_EQ(plan->videoTrack.capability.mime_type, param.trackMime);
  EXPECT_EQ(plan->videoTrack.capability.clock_rate, 90000u);
  EXPECT_EQ(plan->videoTrack.payload_type, kVideoPayloadType);
  EXPECT_EQ(plan->videoCodec, param.codec);
  EXPECT_EQ(plan->sendDirection, param.direction);
  EXPECT_EQ(plan->audio, param.audio);
}

constexpr auto kSendOnly = TransceiverDirection::kSendOnly;
constexpr auto kSendRecv = TransceiverDirection::kSendRecv;
constexpr std::nullopt_t kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Offers, PlanSessionTest,
    ::testing::Values(PlanCase{"ReceiveOnlyOfferGetsSendOnlyTracks",
                               "video",
                               {},
                               false,
                               "video/H264",
                               encoders::kCodecH264,
                               kSendOnly,
                               true},
                      PlanCase{"SendReceiveOfferGetsSendReceiveTracks", "video",
                               Shape("sendrecv", "sendrecv"), false, "video/H264",
                               encoders::kCodecH264, kSendRecv, true},
                      PlanCase{"InactiveVideoLeavesNothingToSendOn", "video", Shape("inactive"),
                               false, "video/H264", encoders::kCodecH264, kNone, true},
                      PlanCase{"SendOnlyVideoLeavesNothingToSendOn", "video", Shape("sendonly"),
                               false, "video/H264", encoders::kCodecH264, kNone, true},
                      PlanCase{"WithoutAProfileTheCodecIsNegotiated",
                               "",
                               {},
                               false,
                               "video/H264",
                               encoders::kCodecH264,
                               kSendOnly,
                               true},
                      PlanCase{"DataChannelProfileAnswersWithTheVp8Placeholder",
                               "office",
                               {},
                               true,
                               "video/VP8",
                               encoders::kCodecDelta,
                               kSendOnly,
                               true},
                      PlanCase{"DataChannelPlaceholderIsH264WhenTheOfferLacksVp8", "office",
                               With({}, &OfferShape::video_vp8, false), true, "video/H264",
                               encoders::kCodecDelta, kSendOnly, true},
                      PlanCase{"DataChannelWithoutAVideoSectionHasNothingToSendOn", "office",
                               Shape(""), true, "video/VP8", encoders::kCodecDelta, kNone, true},
                      PlanCase{"NoAudioSectionMeansNoSound", "video", Shape("recvonly", ""), false,
                               "video/H264", encoders::kCodecH264, kSendOnly, false},
                      PlanCase{"RejectedAudioSectionMeansNoSound", "video",
                               With({}, &OfferShape::audio_rejected, true), false, "video/H264",
                               encoders::kCodecH264, kSendOnly, false},
                      PlanCase{"AudioWithoutOpusMeansNoSound", "office",
                               With({}, &OfferShape::audio_opus, false), true, "video/VP8",
                               encoders::kCodecDelta, kSendOnly, false}),
    [](const ::testing::TestParamInfo<PlanCase>& tested) { return tested.param.name; });

// The video-track set-up fails as negotiation does; the data-channel set-up says which codec it
// encodes instead of negotiating one.
TEST(PlanSessionLogTest, VideoTrackFailsWithoutACodecAndDataChannelSaysWhatItEncodes) {
  const fakes::FakeEncoderService service{{encoders::kCodecH264, encoders::kCodecDelta}};
  Result<webrtc::SessionDescription> noVideo =
      webrtc::ParseSessionDescription(webrtc::SdpType::kOffer, ChromeOffer(Shape("")));
  ASSERT_TRUE(noVideo) << noVideo.error().message();
  const encoders::EncoderConfig video = encoders::GetProfileConfig("video");
  Result<SessionPlan> failed = PlanSession(*noVideo, &video, service);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Couldn't find a matching codec");

  testing::LogCapture log;
  const encoders::EncoderConfig office = encoders::GetProfileConfig("office");
  ASSERT_TRUE(PlanSession(*noVideo, &office, service));
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("Using DataChannel mode for codec: 5 (Delta)"));
  EXPECT_THAT(text, HasSubstr("DataChannel mode: Using dummy VP8 for WebRTC, actual encoding: 5"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Starting findBestCodec")));
}

}  // namespace
}  // namespace qv::rtc

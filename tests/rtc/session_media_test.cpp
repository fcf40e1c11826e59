// A session's media with fakes for the grabber, the encoders and the track: which encoder it
// makes, the streamer it sets up for the track or for each data channel, what reaches the
// encoder, and what Close stops. No peer connection is involved.
#include "rtc/session_media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "rtc/fakes.h"

namespace qv::rtc {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The grabber, the encoders and the writers a session's media borrows or is given.
struct MediaFixture {
  explicit MediaFixture(const char* profile,
                        std::set<encoders::Codec> codecs = {encoders::kCodecH264,
                                                            encoders::kCodecDelta})
      : service(std::move(codecs)), config(ConfigOf(profile)) {
    media.SetTracks(video, nullptr);
  }
  std::shared_ptr<fakes::EncoderRecord> Encoder() { return service.Records().at(0); }

  testing::LogCapture log;
  fakes::FakeEncoderService service;
  fakes::FakeGrabber grabber{64, 48, 30, /*selfFeeding=*/true};
  std::optional<encoders::EncoderConfig> config;
  std::shared_ptr<fakes::RecordingWriter> video = std::make_shared<fakes::RecordingWriter>();
  MediaMetrics metrics;
  SessionMedia media{grabber, service, config ? &*config : nullptr, NoDesk(), metrics};

 private:
  static std::optional<encoders::EncoderConfig> ConfigOf(const char* profile) {
    if (!*profile) return std::nullopt;
    return encoders::GetProfileConfig(profile);
  }
  // The sound's streamer keeps looking for a desk that never comes.
  static audio::StreamerOptions NoDesk() {
    audio::StreamerOptions options;
    options.openCapture = [](std::string_view) -> Result<std::unique_ptr<audio::AudioCapture>> {
      return Fail("no desk here");
    };
    return options;
  }
};

struct EncoderCase {
  const char* name;
  const char* profile;  // "": no profile config
  std::set<encoders::Codec> supported;
  encoders::Codec negotiated;
  bool dataChannel;
  std::vector<encoders::Codec> created;
  std::vector<const char*> lines;  // expected in the log; when it fails, the error
  bool fails;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class SessionMediaEncoderTest : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(SessionMediaEncoderTest, MakesTheProfilesCodecOrItsFallback) {
  const EncoderCase& param = GetParam();
  MediaFixture fixture(param.profile, param.supported);
  Status created = fixture.media.CreateEncoder(param.negotiated, param.dataChannel);
  EXPECT_THAT(fixture.service.CreatedCodecs(), ElementsAreArray(param.created));
  if (param.fails) {
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message(), param.lines.at(0));
    EXPECT_EQ(fixture.media.VideoSize(), (encoders::Point{0, 0}));
    return;
  }
  ASSERT_TRUE(created) << created.error().message();
  for (const char* line : param.lines) EXPECT_THAT(fixture.log.Text(), HasSubstr(line));
  EXPECT_EQ(fixture.media.VideoSize(), (encoders::Point{64, 48}));
  EXPECT_EQ(fixture.media.WindowSize(), (encoders::Point{64, 48}));
  EXPECT_EQ(fixture.media.SendsOnDataChannel(), param.dataChannel);
}

using encoders::kCodecDelta;
using encoders::kCodecH264;
using encoders::kCodecScreenShare;

INSTANTIATE_TEST_SUITE_P(
    Profiles, SessionMediaEncoderTest,
    ::testing::Values(
        EncoderCase{"TheProfilesCodec",
                    "video",
                    {kCodecH264},
                    kCodecH264,
                    false,
                    {kCodecH264},
                    {"✓ Encoder created: codec=1, mode=0, size=64x48, fps=30"},
                    false},
        EncoderCase{"WithoutAProfileTheNegotiatedCodecAtTheGrabbersRate",
                    "",
                    {kCodecH264},
                    kCodecH264,
                    false,
                    {kCodecH264},
                    {"✓ Encoder created: codec=1, mode=0, size=64x48, fps=30"},
                    false},
        // VP8, which the encoder service lacks.
        EncoderCase{"TrackFallsBackToTheNegotiatedCodec",
                    "general",
                    {kCodecH264},
                    kCodecH264,
                    false,
                    {kCodecH264},
                    {"Failed to create encoder with codec 2, using negotiated: Codec not supported",
                     "✓ Encoder created: codec=1, mode=0, size=64x48, fps=15"},
                    false},
        EncoderCase{"DataChannelFallsBackToTheProfilesFallback",
                    "office",
                    {kCodecScreenShare},
                    kCodecDelta,
                    true,
                    {kCodecScreenShare},
                    {"Failed to create encoder with codec 5, trying fallback: Codec not supported",
                     "✓ Encoder created: codec=4, mode=1, size=64x48, fps=5"},
                    false},
        EncoderCase{"DataChannelWithoutAnyEncoderFails",
                    "office",
                    {},
                    kCodecDelta,
                    true,
                    {},
                    {"Codec not supported"},
                    true},
        EncoderCase{"TrackWithoutAnyEncoderFails",
                    "video",
                    {},
                    kCodecH264,
                    false,
                    {},
                    {"Codec not supported"},
                    true}),
    [](const ::testing::TestParamInfo<EncoderCase>& tested) { return tested.param.name; });

TEST(SessionMediaTest, TheTrackStreamerStartsOnceAndCloseStopsItTheGrabberAndTheEncoder) {
  MediaFixture fixture("video");
  ASSERT_TRUE(fixture.media.CreateEncoder(kCodecH264, false));
  fixture.media.CreateTrackStreamer();
  EXPECT_FALSE(fixture.grabber.started);  // nothing streams before Start
  fixture.media.Start("session", false);
  fixture.media.Start("session", false);
  ASSERT_TRUE(fixture.video->WaitCount(1));
  fixture.media.ForceKeyFrame();
  EXPECT_EQ(fixture.Encoder()->keyFrames, 1);
  fixture.media.SetBitrate(300000);
  EXPECT_EQ(fixture.Encoder()->bitrate, 300000);

  fixture.media.Close();
  EXPECT_TRUE(fixture.grabber.stopped);
  EXPECT_TRUE(fixture.Encoder()->closed);
  fixture.media.Start("session", false);  // a late connected state starts nothing
  fixture.media.Close();
  const std::string text = fixture.log.Text();
  EXPECT_EQ(fakes::Occurrences(text, "✓ Starting streamer"), 1u);
  EXPECT_EQ(fakes::Occurrences(text, "  - Stopping streamer..."), 2u);
}

// A second channel in the data-channel set-up: the first streamer stops before the new one
// takes over the same grabber and encoder, so one grabber loop and one encoder serve the session.
TEST(SessionMediaTest, ASecondDataChannelTakesOverTheGrabberAndTheEncoder) {
  MediaFixture fixture("office");
  ASSERT_TRUE(fixture.media.CreateEncoder(kCodecDelta, true));
  fixture.media.Start("session", true);
  EXPECT_FALSE(fixture.grabber.started);  // the data channel starts video
  fixture.media.BindChannel(nullptr);
  fixture.media.StartChannelStreamer();
  ASSERT_TRUE(fixture.Encoder()->WaitEncodes(1));
  fixture.media.BindChannel(nullptr);
  fixture.media.StartChannelStreamer();
  ASSERT_TRUE(fixture.Encoder()->WaitEncodes(fixture.Encoder()->EncodeCount() + 2));
  EXPECT_THAT(fixture.service.CreatedCodecs(), ElementsAreArray({kCodecDelta}));
  EXPECT_FALSE(fixture.Encoder()->closed);
  std::string text = fixture.log.Text();
  EXPECT_EQ(fakes::Occurrences(text, "✓ Starting streamer"), 2u);
  EXPECT_EQ(fakes::Occurrences(text, "✓ Streamer stopped after sending"), 1u);

  fixture.media.Close();
  EXPECT_TRUE(fixture.Encoder()->closed);
  fixture.media.BindChannel(nullptr);  // a channel that opens after the end gets no streamer
  text = fixture.log.Text();
  EXPECT_EQ(fakes::Occurrences(text, "Creating streamer:"), 2u);
}

// A track's codec never streams over a channel, and before a channel nothing is resized.
TEST(SessionMediaTest, ChannelsAndResizesNeedTheirStreamer) {
  MediaFixture track("video");
  ASSERT_TRUE(track.media.CreateEncoder(kCodecH264, false));
  EXPECT_FALSE(track.media.SendsOnDataChannel());
  track.media.Resize({32, 24});
  EXPECT_EQ(track.media.VideoSize(), (encoders::Point{64, 48}));
  EXPECT_THAT(track.log.Text(), ::testing::Not(HasSubstr("resized")));

  MediaFixture channel("office");
  ASSERT_TRUE(channel.media.CreateEncoder(kCodecDelta, true));
  channel.media.StartChannelStreamer();  // no channel yet
  EXPECT_FALSE(channel.grabber.started);
  channel.media.BindChannel(nullptr);
  channel.media.Resize({32, 24});
  EXPECT_EQ(channel.media.VideoSize(), (encoders::Point{32, 24}));
  EXPECT_THAT(channel.log.Text(), HasSubstr("✓ Video stream successfully resized to 32x24"));
}

// A channel that opens after a resize (the page reconnected its channel) streams with the encoder
// of the new size, and the session's video size is that encoder's, whichever streamer made it.
TEST(SessionMediaTest, AChannelAfterAResizeStreamsWithTheResizedEncoder) {
  MediaFixture fixture("office");
  ASSERT_TRUE(fixture.media.CreateEncoder(kCodecDelta, true));
  fixture.media.BindChannel(nullptr);
  fixture.media.Resize({32, 24});
  ASSERT_EQ(fixture.service.Records().size(), 2u);
  std::shared_ptr<fakes::EncoderRecord> resized = fixture.service.Records()[1];
  EXPECT_TRUE(fixture.Encoder()->closed);  // the first encoder is nobody's any more

  fixture.media.BindChannel(nullptr);
  fixture.media.StartChannelStreamer();
  ASSERT_TRUE(resized->WaitEncodes(1));
  EXPECT_EQ(fixture.media.VideoSize(), (encoders::Point{32, 24}));
  EXPECT_EQ(fixture.Encoder()->EncodeCount(), 0u);
  fixture.media.Close();
  EXPECT_TRUE(resized->closed);
}

// The sound starts with the session, once, and only when the offer could carry it.
TEST(SessionMediaTest, TheSoundStartsOnceWhenTheSessionHasAnAudioTrack) {
  MediaFixture silent("video");
  ASSERT_TRUE(silent.media.CreateEncoder(kCodecH264, false));
  silent.media.Start("session", false);
  EXPECT_THAT(silent.log.Text(), ::testing::Not(HasSubstr("audio streamer")));

  MediaFixture sound("video");
  sound.media.SetTracks(sound.video, std::make_unique<fakes::RecordingWriter>());
  ASSERT_TRUE(sound.media.CreateEncoder(kCodecH264, false));
  sound.media.Start("session", false);
  sound.media.Start("session", false);
  sound.media.Close();
  const std::string text = sound.log.Text();
  EXPECT_EQ(fakes::Occurrences(text, "✓ Audio streamer started"), 1u);
  EXPECT_EQ(fakes::Occurrences(text, "  - Stopping audio streamer..."), 1u);
}

}  // namespace
}  // namespace qv::rtc

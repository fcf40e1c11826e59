// A connection answering Chromium's offer in-process (no browser; ICE only gathers host
// candidates): the answer it gives, the encoder and streamer it sets up, and what Close and
// destruction leave behind. With a stand-in peer connection (fake_peer_connection.h): the order
// of its steps and their failures, key-frame requests and loss reports, and the states it
// reacts to.
#include "rtc/peer_conn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "common/log_capture.h"
#include "rtc/fake_data_channel.h"
#include "rtc/fake_peer_connection.h"
#include "rtc/fakes.h"
#include "rtc/webrtc/chrome_offer.h"

namespace qv::rtc {

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using webrtc::PeerConnectionState;
using webrtc::testing::ChromeOffer;
using webrtc::testing::OfferShape;

// Uses EXPECT because ASSERT cannot leave a function that returns a value. A failed parse is
// recorded and yields an empty description, which has no sections to index.
webrtc::SessionDescription Parse(const std::string& answer) {
  auto parsed = webrtc::ParseSessionDescription(webrtc::SdpType::kAnswer, answer);
  EXPECT_TRUE(parsed) << parsed.error().message();
  return parsed ? *parsed : webrtc::SessionDescription{};
}

class PeerConnTest : public ::testing::Test {
 protected:
  std::unique_ptr<RemoteScreenPeerConn> Make(const std::string& profile,
                                             ConnectionOptions options = ShortLost()) {
    auto owned = std::make_unique<fakes::FakeGrabber>(64, 48, 30, /*selfFeeding=*/true);
    grabber_ = owned.get();
    return newRemoteScreenPeerConnWithProfile({}, std::move(owned), service_, profile, options);
  }
  std::shared_ptr<fakes::EncoderRecord> Encoder() { return service_.Records().at(0); }
  static ConnectionOptions ShortLost() {
    ConnectionOptions options;
    options.lostTimeout = std::chrono::milliseconds(50);
    return options;
  }

  // A connection whose peer connection is a stand-in, reachable as fake().
  std::unique_ptr<RemoteScreenPeerConn> MakeWithFake(const std::string& profile,
                                                     ConnectionOptions options = ShortLost()) {
    options.makePeerConnection = peers_.Factory();
    return Make(profile, std::move(options));
  }
  fakes::FakePeerConnection& fake() { return *peers_.last; }

  testing::LogCapture log_;
  fakes::FakeEncoderService service_{{encoders::kCodecH264, encoders::kCodecDelta}};
  fakes::FakeGrabber* grabber_ = nullptr;  // owned by the connection
  fakes::FakePeerConnections peers_;
};

TEST_F(PeerConnTest, AnswersAReceiveOnlyOfferWithSendOnlyTracksAndAStreamer) {
  auto conn = Make("video");
  Result<std::string> answer = conn->ProcessOffer(ChromeOffer());
  ASSERT_TRUE(answer) << answer.error().message();
  webrtc::SessionDescription parsed = Parse(*answer);
  ASSERT_EQ(parsed.media.size(), 3u);
  EXPECT_THAT(parsed.media[0].formats, ElementsAre("102", "103"));  // H.264 and its RTX
  EXPECT_TRUE(parsed.media[0].HasAttribute("sendonly"));
  EXPECT_THAT(parsed.media[0].AttributeValue("msid").value_or(""), HasSubstr("remote-screen "));
  EXPECT_TRUE(parsed.media[1].HasAttribute("sendonly"));
  EXPECT_EQ(parsed.media[1].AttributeValue("msid"), "remote-audio audio");
  EXPECT_THAT(*answer, Not(HasSubstr("a=setup:actpass")));
  EXPECT_THAT(*answer, HasSubstr("a=candidate:"));

  EXPECT_EQ(conn->VideoSize(), (encoders::Point{64, 48}));
  EXPECT_THAT(service_.CreatedCodecs(), ElementsAre(encoders::kCodecH264));
  const std::string text = log_.Text();
  EXPECT_THAT(text, HasSubstr("Creating streamer: mode=0, codec=1, hasTrack=true"));
  EXPECT_THAT(text, HasSubstr("Selected codec: H264 (Client offered & local supported)"));
  EXPECT_THAT(text, HasSubstr("✓ Audio track created"));
  EXPECT_THAT(text, HasSubstr("✓ Encoder created: codec=1, mode=0, size=64x48, fps=30"));
  EXPECT_THAT(text, HasSubstr("✓ ICE gathering complete"));
  EXPECT_EQ(fakes::Occurrences(text, "✓ Starting RTCP feedback loop for video sender"), 1u);
  EXPECT_FALSE(grabber_->started);  // streaming waits for the connected state
}

// Host candidates gather within a fraction of a second, mostly while the local description is
// being set: a handler registered only after that missed those states, and the answer waited for
// the timeout (kept far off here, so that only a missed completion could reach it).
TEST_F(PeerConnTest, AnswersAsSoonAsGatheringCompletesWithEveryStateLogged) {
  ConnectionOptions options = ShortLost();
  options.gatheringTimeout = std::chrono::seconds(60);
  auto conn = Make("video", options);
  Result<std::string> answer = conn->ProcessOffer(ChromeOffer());
  ASSERT_TRUE(answer) << answer.error().message();
  const std::string text = log_.Text();
  const size_t gathering = text.find("ICE Gathering State: gathering");
  const size_t complete = text.find("ICE Gathering State: complete");
  const size_t done = text.find("✓ ICE gathering complete");
  ASSERT_NE(gathering, std::string::npos) << text;
  ASSERT_NE(complete, std::string::npos) << text;
  ASSERT_NE(done, std::string::npos) << text;
  EXPECT_LT(gathering, complete);
  EXPECT_LT(complete, done);
  EXPECT_THAT(text, Not(HasSubstr("ICE gathering timeout")));
  EXPECT_THAT(*answer, HasSubstr("a=candidate:"));
}

TEST_F(PeerConnTest, AddsTracksSendReceiveForASendReceiveOffer) {
  auto conn = Make("video");
  Result<std::string> answer = conn->ProcessOffer(ChromeOffer({"sendrecv", "sendrecv", true}));
  ASSERT_TRUE(answer) << answer.error().message();
  webrtc::SessionDescription parsed = Parse(*answer);
  ASSERT_GE(parsed.media.size(), 2u);
  EXPECT_TRUE(parsed.media[0].HasAttribute("sendrecv"));
  EXPECT_TRUE(parsed.media[1].HasAttribute("sendrecv"));
  EXPECT_TRUE(log_.Contains("✓ Audio track added to peer connection"));
}

TEST_F(PeerConnTest, RefusesOffersWithoutAVideoSectionItCanSendOn) {
  struct Case {
    const char* profile;
    OfferShape shape;
    const char* error;
  };
  const Case cases[] = {
      {"video", {"inactive", "recvonly", true}, "Unsupported transceiver direction"},
      {"office", {"", "recvonly", true}, "Unsupported transceiver direction"},
      {"video", {"", "recvonly", true}, "Couldn't find a matching codec"},
  };
  for (const Case& c : cases) {
    auto conn = Make(c.profile);
    Result<std::string> answer = conn->ProcessOffer(ChromeOffer(c.shape));
    ASSERT_FALSE(answer) << c.profile << " " << c.shape.video_direction;
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_TRUE(conn->Close());
  }
}

TEST_F(PeerConnTest, DeltaProfileAnswersWithThePlaceholderAndLeavesTheStreamerToTheChannel) {
  auto conn = Make("office");
  Result<std::string> answer = conn->ProcessOffer(ChromeOffer());
  ASSERT_TRUE(answer) << answer.error().message();
  webrtc::SessionDescription parsed = Parse(*answer);
  EXPECT_THAT(parsed.media[0].formats, ElementsAre("96", "97"));  // VP8 and its RTX
  EXPECT_THAT(*answer, HasSubstr("a=rtpmap:96 VP8/90000"));
  EXPECT_THAT(service_.CreatedCodecs(), ElementsAre(encoders::kCodecDelta));
  const std::string text = log_.Text();
  EXPECT_THAT(text, Not(HasSubstr("Creating streamer")));  // until the browser's channel opens
  EXPECT_THAT(text, HasSubstr("Using DataChannel mode for codec: 5 (Delta)"));
  EXPECT_THAT(text, HasSubstr("DataChannel mode: Using dummy VP8 for WebRTC, actual encoding: 5"));
  EXPECT_THAT(text, HasSubstr("✓ Encoder created: codec=5, mode=1, size=64x48, fps=5"));
  EXPECT_THAT(text, Not(HasSubstr("Starting findBestCodec")));
}

// Sound is optional: an offer that cannot carry it still gets its video.
TEST_F(PeerConnTest, OffersWithoutUsableAudioAreAnsweredWithVideoOnly) {
  // Three ways to have no usable sound: no audio section, a rejected one, and one without Opus.
  // With two profiles that makes six connections.
  OfferShape videoOnly, rejected, noOpus;
  videoOnly.audio_direction = "";
  rejected.audio_rejected = true;
  noOpus.audio_opus = false;
  for (const OfferShape& shape : {videoOnly, rejected, noOpus}) {
    for (const char* profile : {"video", "office"}) {
      SCOPED_TRACE(profile);
      // A fresh capture for each pass, so the warning of an earlier pass cannot satisfy this one.
      testing::LogCapture shapeLog;
      auto conn = Make(profile);
      Result<std::string> answer = conn->ProcessOffer(ChromeOffer(shape));
      ASSERT_TRUE(answer) << answer.error().message();
      EXPECT_THAT(*answer, Not(HasSubstr("opus")));
      EXPECT_THAT(shapeLog.Text(),
                  HasSubstr("⚠️  Failed to create audio track: the offer has no "
                            "audio section with Opus"));
      EXPECT_TRUE(conn->Close());
    }
  }
}

// Video over the data channel must not depend on the browser's video codecs.
TEST_F(PeerConnTest, DataChannelSetUpAnswersAnOfferWithoutVP8) {
  OfferShape h264Only;
  h264Only.video_vp8 = false;
  auto conn = Make("office");
  Result<std::string> answer = conn->ProcessOffer(ChromeOffer(h264Only));
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_THAT(*answer, HasSubstr("H264/90000"));
  EXPECT_THAT(service_.CreatedCodecs(), ElementsAre(encoders::kCodecDelta));
}

TEST_F(PeerConnTest, PictureLossAndFullIntraRequestsEachForceAKeyFrame) {
  auto conn = MakeWithFake("video");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  for (const auto& sender : fake().GetSenders()) {
    sender->DeliverFeedback(webrtc::RtcpFeedbackKind::kPictureLoss);
    sender->DeliverFeedback(webrtc::RtcpFeedbackKind::kFullIntraRequest);
  }
  EXPECT_EQ(Encoder()->keyFrames, 2);  // the audio sender has no reader
  EXPECT_EQ(fakes::Occurrences(log_.Text(), "✓ RTCP PLI received - requesting keyframe"), 1u);
  EXPECT_EQ(fakes::Occurrences(log_.Text(), "✓ RTCP FIR received - requesting keyframe"), 1u);
}

// The video profile starts at 3 Mbit/s; a report of a quarter lost over a second at that rate
// brings the encoder to 90% of the 2.25 Mbit/s that arrived.
TEST_F(PeerConnTest, ReceiverReportsWithLossLowerTheEncodersRate) {
  auto conn = MakeWithFake("video");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  const auto start = std::chrono::steady_clock::now();
  for (const auto& sender : fake().GetSenders()) {
    sender->DeliverReceiverReport({start, 0, 0, {}});
    sender->DeliverReceiverReport({start + std::chrono::seconds(1), 0.25, 375'000, {}});
  }
  EXPECT_EQ(Encoder()->bitrate, 2'025'000);  // the audio sender has no reader
  EXPECT_EQ(fakes::Occurrences(log_.Text(), "Video bit rate 2025 kbit/s (25.0% lost)"), 1u);
}

TEST_F(PeerConnTest, ConnectedStartsStreamingOnceAndCloseStopsAndReleasesEverything) {
  auto conn = MakeWithFake("video");
  conn->SetSessionID("rtc-test-no-audio-ring");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  fake().DeliverState(PeerConnectionState::kConnected);
  fake().DeliverState(PeerConnectionState::kConnected);
  ASSERT_TRUE(Encoder()->WaitEncodes(2));
  EXPECT_TRUE(grabber_->started);
  EXPECT_EQ(fakes::Occurrences(log_.Text(), "✓ Audio streamer started"), 1u);
  EXPECT_EQ(fakes::Occurrences(log_.Text(), "✓ Starting streamer"), 1u);

  ASSERT_TRUE(conn->Close());
  EXPECT_TRUE(grabber_->stopped);
  EXPECT_TRUE(Encoder()->closed);
  EXPECT_FALSE(Encoder()->closedWhileEncoding);
  const size_t encodes = Encoder()->EncodeCount();
  ASSERT_TRUE(conn->Close());
  fake().DeliverState(PeerConnectionState::kConnected);
  EXPECT_EQ(Encoder()->EncodeCount(), encodes);

  const std::string text = log_.Text();
  EXPECT_EQ(fakes::Occurrences(text, "🛑 Closing RemoteScreenPeerConn..."), 2u);
  EXPECT_EQ(fakes::Occurrences(text, "  - Stopping audio streamer..."), 1u);
  EXPECT_EQ(fakes::Occurrences(text, "  - Stopping streamer..."), 2u);
  EXPECT_EQ(fakes::Occurrences(text, "  ✓ WebRTC connection closed"), 2u);
  EXPECT_EQ(fakes::Occurrences(text, "✓ RemoteScreenPeerConn closed"), 2u);
  EXPECT_THAT(text, HasSubstr("[AUDIO] Streamer stopped"));
  EXPECT_EQ(fakes::Occurrences(text, "✓ Audio streamer started"), 1u);
}

// The metrics the agent lends its connections: one session from the first "connected" to the
// close, the browser's requests and reports, and its control messages by command.
TEST_F(PeerConnTest, CountsIntoTheMetricsItIsLent) {
  MediaMetrics metrics;
  ConnectionOptions options = ShortLost();
  options.metrics = &metrics;
  auto conn = MakeWithFake("video", options);
  conn->SetSessionID("rtc-test-no-audio-ring");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  EXPECT_EQ(metrics.sessionsStarted.Value(), 0u);
  fake().DeliverState(PeerConnectionState::kConnected);
  fake().DeliverState(PeerConnectionState::kConnected);
  EXPECT_EQ(metrics.sessionsStarted.Value(), 1u);
  EXPECT_EQ(metrics.sessionsActive.Value(), 1);

  const auto now = std::chrono::steady_clock::now();
  for (const auto& sender : fake().GetSenders()) {
    sender->DeliverFeedback(webrtc::RtcpFeedbackKind::kPictureLoss);
    sender->DeliverReceiverReport({now, 0.125, 0, std::chrono::milliseconds(40)});
  }
  auto channel = std::make_shared<fakes::FakeDataChannel>();
  fake().DeliverDataChannel(channel);
  channel->DeliverOpen();
  channel->DeliverText(R"({"command":"keyup","data":{"keyCode":65}})");
  channel->DeliverText(R"({"command":"no-such-command"})");
  channel->DeliverText("not json");
  EXPECT_EQ(metrics.keyFrameRequests.Value(), 1u);  // the audio sender has no reader
  EXPECT_EQ(metrics.packetLossRatio.Value(), 0.125);
  EXPECT_EQ(metrics.roundTripSeconds.Value(), 0.04);
  EXPECT_EQ(metrics.controlMessages.For("keyup").Value(), 1u);
  EXPECT_EQ(metrics.controlMessages.For("other").Value(), 2u);

  ASSERT_TRUE(conn->Close());
  ASSERT_TRUE(conn->Close());
  EXPECT_EQ(metrics.sessionsEnded.Value(), 1u);
  EXPECT_EQ(metrics.sessionsActive.Value(), 0);
}

TEST_F(PeerConnTest, AClosedConnectionIsGivenUpOnceAfterTheGracePeriod) {
  auto conn = Make("video");
  fakes::Signal signal;
  int lost = 0;
  conn->SetOnConnectionLost([&] {
    {
      std::lock_guard lock(signal.mu);
      ++lost;
    }
    signal.Notify();
  });
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  ASSERT_TRUE(conn->Close());
  ASSERT_TRUE(signal.WaitFor([&] { return lost == 1; }));
  conn.reset();
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(log_.Contains("📡 Connection state changed: closed"));
  EXPECT_TRUE(log_.Contains("🛑 Session closed timeout - invoking callback"));
  EXPECT_TRUE(log_.Contains("🛑 [DEBUG] SetOnConnectionLost V2 called on instance: 0x"));
}

TEST_F(PeerConnTest, ConfirmedResizeReinitialisesTheStreamerAndKeepsTheSizeOnFailure) {
  auto conn = MakeWithFake("video");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  conn->handleResizeConfirmed(32, 24);
  EXPECT_EQ(conn->VideoSize(), (encoders::Point{32, 24}));
  EXPECT_TRUE(log_.Contains("✓ Video stream successfully resized to 32x24"));

  grabber_->reinitResult = [] { return Status(Fail("ring gone")); };
  conn->handleResizeConfirmed(640, 480);
  EXPECT_EQ(conn->VideoSize(), (encoders::Point{32, 24}));
  EXPECT_TRUE(log_.Contains("✗ Resize re-init failed: grabber reinit failed: ring gone"));

  auto idle = MakeWithFake("office");  // no streamer until a data channel opens
  ASSERT_TRUE(idle->ProcessOffer(ChromeOffer()));
  idle->handleResizeConfirmed(640, 480);
  EXPECT_EQ(idle->VideoSize(), (encoders::Point{64, 48}));
}

// An HTTP session that ended must not leave threads behind, however many there were: neither
// the peer connection's (one that was answered) nor the streamers' (one that connected).
TEST_F(PeerConnTest, ConnectionsThatEndedLeaveNoThreadBehind) {
  auto answered = [&] {
    auto conn = Make("video");
    ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
    ASSERT_TRUE(conn->Close());
  };
  auto streamed = [&] {
    auto conn = MakeWithFake("video");
    ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
    fake().DeliverState(PeerConnectionState::kConnected);
    ASSERT_TRUE(service_.Records().back()->WaitEncodes(1));
    ASSERT_TRUE(conn->Close());
  };
  answered();  // GLib starts its process-wide threads once
  const size_t baseline = fakes::ThreadCount();
  for (int i = 0; i < 10; ++i) {
    answered();
    streamed();
  }
  EXPECT_EQ(fakes::ThreadCount(), baseline);
}

// webrtcbin takes tracks only before the offer, and the encoder must exist before the answer is
// set, as the streamer writes as soon as the state is connected.
TEST_F(PeerConnTest, TakesThePeerConnectionsStepsInTheirOrder) {
  OfferShape sendRecv{"sendrecv", "sendrecv", true}, videoOnly;
  videoOnly.audio_direction = "";
  struct Case {
    OfferShape shape;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {{}, {"video sendonly", "audio sendonly", "remote", "answer", "local"}},
      {sendRecv, {"video sendrecv", "audio sendrecv", "remote", "answer", "local"}},
      {videoOnly, {"video sendonly", "remote", "answer", "local"}},
  };
  for (const Case& c : cases) {
    auto conn = MakeWithFake("video");
    Result<std::string> answer = conn->ProcessOffer(ChromeOffer(c.shape));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(fake().Steps(), c.steps);
    EXPECT_EQ(*answer, "v=0\r\na=setup:active\r\n");
  }
  ASSERT_EQ(peers_.lastVideoCodecs.size(), 1u);
  EXPECT_EQ(peers_.lastVideoCodecs[0].capability.mime_type, "video/H264");
  EXPECT_TRUE(log_.Contains("✓ ICE gathering complete"));
}

// Each step's failure is the offer's; the connection can still be closed, and takes no second
// offer once it has a peer connection.
TEST_F(PeerConnTest, AFailedStepFailsTheOfferWithItsError) {
  using Step = fakes::FakePeerConnection::Step;
  struct Case {
    std::optional<Step> failing;
    bool creationFails;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, true, "no pipeline"},
      {Step::kRemote, false, "remote refused"},
      {Step::kAnswer, false, "answer refused"},
      {Step::kLocal, false, "local refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    peers_.createError = c.creationFails ? std::optional(Error("no pipeline")) : std::nullopt;
    peers_.prepare = [&](fakes::FakePeerConnection& made) { made.failing = c.failing; };
    auto conn = MakeWithFake("video");
    Result<std::string> answer = conn->ProcessOffer(ChromeOffer());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.error);
    if (!c.creationFails) {
      Result<std::string> again = conn->ProcessOffer(ChromeOffer());
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().message(), "this connection has already processed an offer");
    }
    EXPECT_TRUE(conn->Close());
    EXPECT_TRUE(conn->Ended());
  }
}

// Gathering that does not complete in time, or a relay that gave no candidate, costs the answer
// nothing but a line.
TEST_F(PeerConnTest, AnswersWithWhatWasGatheredAndSaysWhatIsMissing) {
  struct Case {
    bool completes;
    std::string answerSdp;
    bool warnsOfTimeout;
    bool warnsOfRelay;
  };
  const std::string relayed = "v=0\r\na=candidate:1 1 udp 5 198.18.0.9 3478 typ relay\r\n";
  const Case cases[] = {
      {true, "v=0\r\n", false, true},
      {true, relayed, false, false},
      {false, relayed, true, false},
  };
  for (const Case& c : cases) {
    testing::LogCapture caseLog;
    ConnectionOptions options = ShortLost();
    options.gatheringTimeout = std::chrono::milliseconds(1);
    options.turn.urls = {"turn:198.18.0.9:3478"};
    options.turn.username = "u";
    options.turn.password = "p";
    peers_.prepare = [&](fakes::FakePeerConnection& made) {
      made.completesGathering = c.completes;
      made.answerSdp = c.answerSdp;
    };
    auto conn = MakeWithFake("video", options);
    Result<std::string> answer = conn->ProcessOffer(ChromeOffer());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, c.answerSdp);
    const std::string text = caseLog.Text();
    EXPECT_EQ(text.find("⚠️ ICE gathering timeout") != std::string::npos, c.warnsOfTimeout)
        << text;
    EXPECT_EQ(text.find("⚠️  TURN: no relay candidate from turn:198.18.0.9:3478") !=
                  std::string::npos,
              c.warnsOfRelay)
        << text;
  }
  ASSERT_EQ(peers_.lastIceServers.size(), 1u);
  EXPECT_EQ(peers_.lastIceServers[0].username, "u");
}

// A channel the browser opens speaks the control protocol with this session: its sizes (the
// encoder's, which a resize replaces) and its key frames; one opened after the end is left alone.
TEST_F(PeerConnTest, TheBrowsersChannelsSpeakTheControlProtocolUntilTheEnd) {
  auto conn = MakeWithFake("video");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  auto channel = std::make_shared<fakes::FakeDataChannel>();
  fake().DeliverDataChannel(channel);
  channel->DeliverOpen();
  channel->DeliverText(R"({"command":"screensize"})");
  conn->handleResizeConfirmed(32, 24);
  channel->DeliverText(R"({"command":"screensize"})");
  channel->DeliverText(R"({"command":"request_keyframe"})");
  std::vector<std::string> sent = channel->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_THAT(sent[0], AllOf(HasSubstr(R"("height":48,)"), HasSubstr(R"("width":64})")));
  EXPECT_THAT(sent[1], AllOf(HasSubstr(R"("height":24,)"), HasSubstr(R"("width":32})")));
  EXPECT_EQ(service_.Records().back()->keyFrames, 2);  // the resize's and the page's

  ASSERT_TRUE(conn->Close());
  auto late = std::make_shared<fakes::FakeDataChannel>();
  fake().DeliverDataChannel(late);
  late->DeliverText(R"({"command":"screensize"})");
  EXPECT_TRUE(late->Sent().empty());
}

// Over the data channel, each channel that opens gets the video, which starts with it.
TEST_F(PeerConnTest, ADataChannelStartsTheVideoWhenItOpens) {
  auto conn = MakeWithFake("office");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  fake().DeliverState(PeerConnectionState::kConnected);
  auto channel = std::make_shared<fakes::FakeDataChannel>();
  fake().DeliverDataChannel(channel);
  EXPECT_FALSE(grabber_->started);
  channel->DeliverOpen();
  ASSERT_TRUE(Encoder()->WaitEncodes(1));
  EXPECT_TRUE(grabber_->started);
  EXPECT_TRUE(log_.Contains("✓ Streamer created with DataChannel"));
}

// In the data-channel set-up video starts with the browser's channel, not with the connection.
TEST_F(PeerConnTest, ConnectedStartsTheTrackStreamerOnly) {
  auto conn = MakeWithFake("office");
  ASSERT_TRUE(conn->ProcessOffer(ChromeOffer()));
  fake().DeliverState(PeerConnectionState::kConnected);
  EXPECT_FALSE(grabber_->started);
  EXPECT_THAT(log_.Text(), Not(HasSubstr("✓ Starting streamer")));
}

}  // namespace
}  // namespace qv::rtc

// The peer connection against a canned browser offer, without a browser: what the answer says,
// what is refused, and how closing behaves. ICE only gathers host candidates here; nothing is
// sent on the network.
#include "rtc/webrtc/peer_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "rtc/webrtc/chrome_offer.h"

namespace qv::rtc::webrtc {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Values a handler reported, with a wait for the one a test expects.
template <class T>
class Recorder {
 public:
  // Returns a callback bound to this recorder. It appends and notifies under mu_, so a report may
  // arrive on a different thread from the test that waits for it.
  std::function<void(T)> Handler() {
    return [this](T value) {
      std::lock_guard lock(mu_);
      values_.push_back(value);
      changed_.notify_all();
    };
  }
  // Searches everything recorded so far, so a value that was reported before the call counts too.
  // Returns false if the value has not turned up after ten seconds, which keeps a missing report
  // from hanging the test.
  bool WaitFor(T value) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, seconds(10), [&] {
      return std::find(values_.begin(), values_.end(), value) != values_.end();
    });
  }
  // Returns a copy taken under the lock, so a test can go through it while handlers may still be
  // adding values.
  std::vector<T> values() {
    std::lock_guard lock(mu_);
    return values_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  // Guarded by mu_. Kept in order of arrival with duplicates, which lets a test count how often a
  // state was reported.
  std::vector<T> values_;
};

// The payload types here are the engine's own. The browser offer uses 96 for VP8 and 102 for the
// H.264 format that gets answered, so a test that sees 102 in the answer knows the number came
// from the offer.
MediaEngine Engine() {
  MediaEngine engine;
  EXPECT_TRUE(engine.RegisterCodec({{"video/H264", 90000, 0, ""}, 96}, MediaKind::kVideo));
  EXPECT_TRUE(engine.RegisterCodec({{"audio/opus", 48000, 2, "minptime=10;useinbandfec=1"}, 111},
                                   MediaKind::kAudio));
  return engine;
}

// A parse failure is recorded as a test failure and an empty description is returned, so the error
// result is never dereferenced.
SessionDescription Offer(const testing::OfferShape& shape = {}) {
  Result<SessionDescription> offer =
      ParseSessionDescription(SdpType::kOffer, testing::ChromeOffer(shape));
  EXPECT_TRUE(offer);
  return offer ? *offer : SessionDescription{};
}

class PeerConnectionTest : public ::testing::Test {
 protected:
  // Creates the connection and two tracks but attaches neither: the tests add what they need, and
  // they must do so before setting the offer. The assertion keeps a test body from running without
  // a connection.
  void SetUp() override {
    Result<std::unique_ptr<PeerConnection>> created = PeerConnection::Create(Engine(), {});
    ASSERT_TRUE(created) << created.error().message();
    pc_ = std::move(*created);
    // A fresh id for the video track, so the msid checks can only pass if the answer carries this
    // track's id. The audio track uses a fixed id instead.
    track_id_ = NewUuidV4();
    video_ = *SampleTrack::Create({"video/H264", 90000, 0, ""}, track_id_, "remote-screen");
    audio_ = *SampleTrack::Create({"audio/opus", 48000, 2, "minptime=10;useinbandfec=1"}, "audio",
                                  "remote-audio");
  }

  // Runs the answering steps and returns the local description once gathering completed.
  SessionDescription Answer(const SessionDescription& offer) {
    // The order matters: CreateAnswer is refused until a remote description is set, and the local
    // description is the answer made from it.
    Status remote = pc_->SetRemoteDescription(offer);
    EXPECT_TRUE(remote) << remote.error().message();
    Result<SessionDescription> answer = pc_->CreateAnswer();
    EXPECT_TRUE(answer) << answer.error().message();
    // Without an answer there is nothing to set as the local description, and dereferencing the
    // failed result would be invalid.
    if (!answer) return {};
    Status local = pc_->SetLocalDescription(*answer);
    EXPECT_TRUE(local) << local.error().message();
    EXPECT_TRUE(pc_->WaitForGatheringComplete(seconds(10)));
    // Read back after gathering instead of returning the answer from above, because callers look
    // for the candidate lines in it.
    std::optional<SessionDescription> current = pc_->LocalDescription();
    EXPECT_TRUE(current);
    return current ? *current : SessionDescription{};
  }

  std::unique_ptr<PeerConnection> pc_;
  std::string track_id_;
  std::shared_ptr<SampleTrack> video_;
  std::shared_ptr<SampleTrack> audio_;
};

TEST_F(PeerConnectionTest, AnswersAReceiveOnlyOfferWithSendOnlySectionsInItsPayloadTypes) {
  // Both transceivers are added before the offer is set, since tracks are refused afterwards.
  auto video = pc_->AddTransceiverFromTrack(video_, TransceiverDirection::kSendOnly);
  auto audio = pc_->AddTransceiverFromTrack(audio_, TransceiverDirection::kSendOnly);
  ASSERT_TRUE(video && audio);

  SessionDescription answer = Answer(Offer());
  // Three sections for two transceivers: the offer's data channel section is answered as well. The
  // sections keep the offer's order of video, audio and application. The assertion guards the
  // indexing below.
  ASSERT_EQ(answer.media.size(), 3u);
  const MediaDescription& v = answer.media[0];
  // H.264 with its retransmission payload type: lost packets are sent again on request.
  EXPECT_THAT(v.formats, ElementsAre("102", "103"));
  EXPECT_THAT(answer.sdp, HasSubstr("a=rtpmap:103 rtx/90000"));
  // The apt parameter ties retransmission payload type 103 to the H.264 stream in 102. Without it
  // a receiver could not tell which format the resent packets belong to.
  EXPECT_THAT(answer.sdp, HasSubstr("a=fmtp:103 apt=102"));
  // The line end is part of the match, because the shorter text would also be found inside the
  // "nack pli" line and prove nothing about plain nack.
  EXPECT_THAT(answer.sdp, HasSubstr("a=rtcp-fb:102 nack\r\n"));
  EXPECT_THAT(answer.sdp, HasSubstr("a=ssrc-group:FID"));
  EXPECT_TRUE(v.HasAttribute("sendonly"));
  // An msid value is the stream id, a space and the track id.
  EXPECT_EQ(v.AttributeValue("msid"), "remote-screen " + track_id_);
  // The SSRC in the text must be the one the sender reports, or the browser could not match
  // incoming packets to the track.
  EXPECT_THAT(answer.sdp, HasSubstr(Sprintf("a=ssrc:%u msid:remote-screen %s", (*video)->ssrc(),
                                            track_id_.c_str())));
  EXPECT_THAT(answer.sdp, HasSubstr("a=rtcp-fb:102 nack pli"));
  EXPECT_THAT(answer.sdp, Not(HasSubstr("transport-cc")));
  // The packets carry the offer's playout-delay extension, so the answer names it with its id.
  EXPECT_THAT(answer.sdp,
              HasSubstr("a=extmap:9 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"));
  EXPECT_THAT(answer.sdp, Not(HasSubstr("goog-remb")));

  const MediaDescription& a = answer.media[1];
  EXPECT_THAT(a.formats, ElementsAre("111"));
  EXPECT_TRUE(a.HasAttribute("sendonly"));
  // Matched as a substring because an fmtp value starts with the payload type, ahead of the
  // parameters.
  EXPECT_THAT(a.AttributeValue("fmtp").value_or(""), HasSubstr("minptime=10;useinbandfec=1"));
  EXPECT_EQ(a.AttributeValue("msid"), "remote-audio audio");

  EXPECT_EQ(answer.media[2].media, "application");
  EXPECT_EQ(answer.media[2].AttributeValue("max-message-size"), "65536");
  EXPECT_THAT(answer.sdp, HasSubstr("a=candidate:"));
  // Only an offer may leave the DTLS role open with actpass; an answer has to pick active or
  // passive.
  EXPECT_THAT(answer.sdp, Not(HasSubstr("a=setup:actpass")));
  // Senders are listed in the order in which their transceivers were added.
  EXPECT_THAT(pc_->GetSenders(), ElementsAre(*video, *audio));
}

// AddTrack is given no direction, and against an offer that both sends and receives the two
// sections are answered as sendrecv.
TEST_F(PeerConnectionTest, AddsTracksSendReceiveForASendReceiveOffer) {
  ASSERT_TRUE(pc_->AddTrack(video_));
  ASSERT_TRUE(pc_->AddTrack(audio_));
  testing::OfferShape shape{"sendrecv", "sendrecv", true};
  // Switched off because the answer otherwise names the offer's playout-delay extension, and the
  // last check wants no extmap line whatsoever.
  shape.playout_delay = false;
  SessionDescription answer = Answer(Offer(shape));
  ASSERT_EQ(answer.media.size(), 3u);
  EXPECT_TRUE(answer.media[0].HasAttribute("sendrecv"));
  EXPECT_TRUE(answer.media[1].HasAttribute("sendrecv"));
  // No header extension that the offer did not list.
  EXPECT_THAT(answer.sdp, Not(HasSubstr("a=extmap")));
}

TEST_F(PeerConnectionTest, ReportsGatheringUntilComplete) {
  Recorder<IceGatheringState> gathering;
  // Registered before the answering steps, so that a gathering which finishes quickly is still
  // recorded.
  pc_->OnIceGatheringStateChange(gathering.Handler());
  ASSERT_TRUE(pc_->AddTransceiverFromTrack(video_, TransceiverDirection::kSendOnly));
  Answer(Offer());
  EXPECT_TRUE(gathering.WaitFor(IceGatheringState::kComplete));
  // The getter has to agree with what the handler was told.
  EXPECT_EQ(pc_->GatheringState(), IceGatheringState::kComplete);
}

// Goes through three refusals on one connection, which also shows that a refused call leaves it
// usable for the next step.
TEST_F(PeerConnectionTest, RefusesWhatItCannotAnswer) {
  // VP8 is missing from the codecs that Engine registers, so the track is turned away when it is
  // added, before any offer is involved.
  auto vp8 = *SampleTrack::Create({"video/VP8", 90000, 0, ""}, "v", "remote-screen");
  Result<std::shared_ptr<RtpSender>> unregistered = pc_->AddTrack(vp8);
  ASSERT_FALSE(unregistered);
  EXPECT_THAT(unregistered.error().message(), HasSubstr("not registered"));

  Result<SessionDescription> early = pc_->CreateAnswer();
  ASSERT_FALSE(early);
  EXPECT_THAT(early.error().message(), HasSubstr("remote description first"));

  ASSERT_TRUE(pc_->AddTransceiverFromTrack(video_, TransceiverDirection::kSendOnly));
  // The empty first direction leaves the video section out of the offer, so the video transceiver
  // added above has no section to be answered in.
  Status no_video = pc_->SetRemoteDescription(Offer({"", "recvonly", true}));
  ASSERT_FALSE(no_video);
  EXPECT_THAT(no_video.error().message(), HasSubstr("has no video section"));
}

// Setting the offer fixes the set of tracks. A second offer is refused too, even one with the same
// content.
TEST_F(PeerConnectionTest, RefusesTracksOnceTheOfferIsSet) {
  ASSERT_TRUE(pc_->AddTransceiverFromTrack(video_, TransceiverDirection::kSendOnly));
  ASSERT_TRUE(pc_->SetRemoteDescription(Offer()));
  EXPECT_FALSE(pc_->AddTrack(audio_));
  EXPECT_FALSE(pc_->SetRemoteDescription(Offer()));
}

TEST_F(PeerConnectionTest, SamplesAreDroppedUntilBoundAndRefusedWithoutDuration) {
  // An Annex B start code followed by 0x65, the header byte of an H.264 IDR slice: its low five
  // bits give NAL unit type 5.
  const std::vector<uint8_t> sample = {0, 0, 0, 1, 0x65};
  // The track was never added to the connection, yet the write succeeds, so a writer need not know
  // whether anyone is receiving.
  EXPECT_TRUE(video_->WriteSample(sample, milliseconds(33)));
  // A zero duration is an error even while the track is unbound, so a wrong caller finds out
  // before a connection exists.
  Status no_duration = video_->WriteSample(sample, milliseconds(0));
  ASSERT_FALSE(no_duration);
  EXPECT_THAT(no_duration.error().message(), HasSubstr("duration must be positive"));
}

TEST_F(PeerConnectionTest, CloseReportsClosedOnce) {
  Recorder<PeerConnectionState> states;
  Recorder<IceConnectionState> ice;
  pc_->OnConnectionStateChange(states.Handler());
  pc_->OnIceConnectionStateChange(ice.Handler());
  ASSERT_TRUE(pc_->AddTransceiverFromTrack(video_, TransceiverDirection::kSendOnly));
  Answer(Offer());

  ASSERT_TRUE(pc_->Close());
  // Both getters must read closed as soon as Close returns, whereas the handlers are given time to
  // report it.
  EXPECT_EQ(pc_->ConnectionState(), PeerConnectionState::kClosed);
  EXPECT_EQ(pc_->IceState(), IceConnectionState::kClosed);
  ASSERT_TRUE(states.WaitFor(PeerConnectionState::kClosed));
  EXPECT_TRUE(ice.WaitFor(IceConnectionState::kClosed));
  // Closing again succeeds without doing anything new, and a write to the track is still accepted;
  // only a new offer is refused.
  EXPECT_TRUE(pc_->Close());
  EXPECT_TRUE(video_->WriteSample(std::vector<uint8_t>{0, 0, 0, 1, 0x65}, milliseconds(33)));
  EXPECT_FALSE(pc_->SetRemoteDescription(Offer()));
  // Taken after the second Close, so a repeated report from that call would raise the count to
  // two.
  std::vector<PeerConnectionState> seen = states.values();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), PeerConnectionState::kClosed), 1);
}

TEST_F(PeerConnectionTest, HandlersMayCloseTheConnection) {
  Recorder<PeerConnectionState> states;
  // Calls Close from inside a handler. An implementation that ran handlers while holding a lock
  // that Close needs would hang here.
  pc_->OnIceGatheringStateChange([this](IceGatheringState state) {
    if (state == IceGatheringState::kComplete) {
      EXPECT_TRUE(pc_->Close());
    }
  });
  pc_->OnConnectionStateChange(states.Handler());
  ASSERT_TRUE(pc_->AddTransceiverFromTrack(video_, TransceiverDirection::kSendOnly));
  // The steps are spelled out because the Answer helper expects them all to succeed, while here
  // the connection may close halfway through.
  ASSERT_TRUE(pc_->SetRemoteDescription(Offer()));
  Result<SessionDescription> answer = pc_->CreateAnswer();
  ASSERT_TRUE(answer) << answer.error().message();
  // Gathering may complete, and the handler close the connection, before this returns.
  if (Status local = pc_->SetLocalDescription(*answer); !local) {
    EXPECT_EQ(local.error().message(), "peer connection is closed");
  }
  EXPECT_TRUE(states.WaitFor(PeerConnectionState::kClosed));
}

}  // namespace
}  // namespace qv::rtc::webrtc

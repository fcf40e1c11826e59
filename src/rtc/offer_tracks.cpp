// Offer processing, continued: the session's tracks, added with the directions the offer
// allows, and the RTCP readers of the video sender.
#include <utility>

#include "common/log.h"
#include "rtc/peer_conn.h"
#include "rtc/session_plan.h"
#include "rtc/webrtc/uuid.h"

namespace qv::rtc {
namespace {

constexpr char kVideoStreamId[] = "remote-screen";

// The audio track, unless the offer has no section that can take it: a track the offer cannot
// carry would fail the whole offer, while the session must only lose its sound.
Result<std::shared_ptr<webrtc::SampleTrack>> AudioTrackFor(const SessionPlan& plan) {
  if (!plan.audio) return Fail("the offer has no audio section with Opus at 48000 Hz, 2 channels");
  return CreateAudioTrack();
}

}  // namespace

// The video track always exists; the audio track is optional and its failure only costs sound.
Status RemoteScreenPeerConn::createTracks(const SessionPlan& plan) {
  auto videoTrack =
      webrtc::SampleTrack::Create(plan.videoTrack.capability, webrtc::NewUuidV4(), kVideoStreamId);
  if (!videoTrack) return std::unexpected(std::move(videoTrack).error());
  auto opus = AudioTrackFor(plan);
  if (!opus)
    log::Printf("⚠️  Failed to create audio track: %s", opus.error().message().c_str());
  media.SetTracks(std::make_shared<TrackWriter>(*videoTrack),
                  opus ? std::make_unique<TrackWriter>(*opus) : nullptr);
  std::lock_guard lock(mu);
  track = *videoTrack;
  if (opus) {
    audioTrack = *opus;
    log::Printf("✓ Audio track created");
  }
  return {};
}

// Send-receive offers get plain tracks; receive-only offers get send-only transceivers.
Status RemoteScreenPeerConn::addTracks(const SessionPlan& plan) {
  webrtc::PeerConnection& pc = *peerConnection();
  std::shared_ptr<webrtc::SampleTrack> video, sound;
  {
    std::lock_guard lock(mu);
    video = track;
    sound = audioTrack;
  }
  if (!plan.sendDirection) return Fail("Unsupported transceiver direction");
  switch (*plan.sendDirection) {
    case webrtc::TransceiverDirection::kSendRecv: {
      QV_RETURN_IF_ERROR(pc.AddTrack(video));
      if (!sound) return {};
      if (auto added = pc.AddTrack(sound); !added) {
        log::Printf("⚠️  Failed to add audio track: %s", added.error().message().c_str());
      } else {
        log::Printf("✓ Audio track added to peer connection");
      }
      return {};
    }
    case webrtc::TransceiverDirection::kSendOnly: {
      const auto sendOnly = webrtc::TransceiverDirection::kSendOnly;
      QV_RETURN_IF_ERROR(pc.AddTransceiverFromTrack(video, sendOnly));
      if (!sound) return {};
      if (auto added = pc.AddTransceiverFromTrack(sound, sendOnly); !added) {
        log::Printf("⚠️  Failed to add audio transceiver: %s", added.error().message().c_str());
      }
      return {};
    }
  }
  return {};
}

void RemoteScreenPeerConn::startRtcpReaders() {
  for (const auto& sender : peerConnection()->GetSenders()) {
    if (sender->track()->kind() != webrtc::MediaKind::kVideo) continue;
    log::Printf("✓ Starting RTCP feedback loop for video sender");
    sender->OnRtcpFeedback([this](webrtc::RtcpFeedbackKind kind) { onRtcpFeedback(kind); });
    // The profile's rate is where the stream starts and returns to; its MaxBitrate stays the
    // encoder's bound for single pictures. Without a profile rate the encoder keeps its own.
    if (!encoderConfig || encoderConfig->Bitrate <= 0) continue;
    auto control = std::make_shared<internal::LossRateController>(encoderConfig->MinBitrate,
                                                                  encoderConfig->Bitrate);
    sender->OnReceiverReport(
        [this, control](const webrtc::ReceiverReport& report) { followLoss(*control, report); });
  }
}

// Runs on the peer connection's event thread, one report at a time. The browser reports several
// times a second, so only a cut and the return to the profile's rate are logged.
void RemoteScreenPeerConn::followLoss(internal::LossRateController& control,
                                      const webrtc::ReceiverReport& report) {
  metrics.OnReceiverReport(report);
  const int64_t before = control.target();
  const int64_t target = control.OnReport(report);
  if (target < before || (target > before && target == encoderConfig->Bitrate)) {
    log::Printf("Video bit rate %lld kbit/s (%.1f%% lost)", static_cast<long long>(target / 1000),
                report.fractionLost * 100);
  }
  media.SetBitrate(target);
}

// Every request is passed on: the encoder coalesces them where it needs to.
void RemoteScreenPeerConn::onRtcpFeedback(webrtc::RtcpFeedbackKind kind) {
  if (kind == webrtc::RtcpFeedbackKind::kPictureLoss) {
    log::Printf("✓ RTCP PLI received - requesting keyframe");
  } else {
    log::Printf("✓ RTCP FIR received - requesting keyframe");
  }
  media.ForceKeyFrame();
}

}  // namespace qv::rtc

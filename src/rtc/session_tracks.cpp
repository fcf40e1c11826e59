#include "rtc/session_tracks.h"

#include <utility>

#include "common/log.h"
#include "rtc/audio_track.h"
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

Status AddSendReceive(webrtc::PeerConnectionInterface& pc, const SessionTracks& tracks) {
  QV_RETURN_IF_ERROR(pc.AddTrack(tracks.video));
  if (!tracks.audio) return {};
  if (auto added = pc.AddTrack(tracks.audio); !added) {
    log::Printf("⚠️  Failed to add audio track: %s", added.error().message().c_str());
  } else {
    log::Printf("✓ Audio track added to peer connection");
  }
  return {};
}

Status AddSendOnly(webrtc::PeerConnectionInterface& pc, const SessionTracks& tracks) {
  const auto sendOnly = webrtc::TransceiverDirection::kSendOnly;
  QV_RETURN_IF_ERROR(pc.AddTransceiverFromTrack(tracks.video, sendOnly));
  if (!tracks.audio) return {};
  if (auto added = pc.AddTransceiverFromTrack(tracks.audio, sendOnly); !added) {
    log::Printf("⚠️  Failed to add audio transceiver: %s", added.error().message().c_str());
  }
  return {};
}

}  // namespace

Result<SessionTracks> CreateSessionTracks(const SessionPlan& plan) {
  QV_ASSIGN_OR_RETURN(auto video, webrtc::SampleTrack::Create(plan.videoTrack.capability,
                                                              webrtc::NewUuidV4(), kVideoStreamId));
  auto opus = AudioTrackFor(plan);
  if (!opus) {
    log::Printf("⚠️  Failed to create audio track: %s", opus.error().message().c_str());
    return SessionTracks{video, nullptr};
  }
  log::Printf("✓ Audio track created");
  return SessionTracks{video, *opus};
}

Status AddSessionTracks(webrtc::PeerConnectionInterface& pc, const SessionTracks& tracks,
                        const SessionPlan& plan) {
  if (!plan.sendDirection) return Fail("Unsupported transceiver direction");
  switch (*plan.sendDirection) {
    case webrtc::TransceiverDirection::kSendRecv:
      return AddSendReceive(pc, tracks);
    case webrtc::TransceiverDirection::kSendOnly:
      return AddSendOnly(pc, tracks);
  }
  return {};
}

}  // namespace qv::rtc

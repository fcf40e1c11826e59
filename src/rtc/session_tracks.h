// The session's sample tracks: the video track always, the Opus track when the offer can carry
// it, and how they are added to the peer connection in the direction the plan chose.
//
// Plain values and stateless functions; AddSessionTracks is as thread-safe as the peer
// connection it is given.
#pragma once

#include <memory>

#include "common/error.h"
#include "rtc/session_plan.h"
#include "rtc/webrtc/peer_connection_interface.h"
#include "rtc/webrtc/track.h"

namespace qv::rtc {

struct SessionTracks {
  std::shared_ptr<webrtc::SampleTrack> video;
  std::shared_ptr<webrtc::SampleTrack> audio;  // null: the session has no sound
};

// Fails only when the video track cannot be made; a missing audio track only costs the sound
// and is logged.
[[nodiscard]] Result<SessionTracks> CreateSessionTracks(const SessionPlan& plan);

// Send-receive offers get plain tracks, receive-only offers send-only transceivers. Fails when
// the plan has no direction to send in or the video track is refused; the audio's failure is
// logged.
[[nodiscard]] Status AddSessionTracks(webrtc::PeerConnectionInterface& pc,
                                      const SessionTracks& tracks, const SessionPlan& plan);

}  // namespace qv::rtc

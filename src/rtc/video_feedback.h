// What the browser reports about the video it receives, followed on the video sender: every
// picture-loss and full-intra request forces a key frame, and the receiver reports' loss steers
// the encoder's bit rate (internal/loss_rate_controller.h) between the profile's MinBitrate and
// its Bitrate, where the stream starts and returns to. Without a profile rate the encoder keeps
// its own. Every report's round trip and loss go to the metrics.
//
// Threads: the handlers run on the peer connection's event thread, one report at a time. The
// media, the config and the metrics are borrowed and outlive the peer connection.
#pragma once

#include <memory>
#include <vector>

#include "encoders/profile.h"
#include "rtc/media_metrics.h"
#include "rtc/session_media.h"
#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc {

// Registers the handlers on each video sender among senders; config may be null.
void FollowVideoFeedback(const std::vector<std::shared_ptr<webrtc::RtpSender>>& senders,
                         SessionMedia& media, const encoders::EncoderConfig* config,
                         MediaMetrics& metrics);

}  // namespace qv::rtc

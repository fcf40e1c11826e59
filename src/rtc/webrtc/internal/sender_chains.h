// The media chain of every sender, built from the offer before it is set: each track takes the
// next offered section of its kind and the payload type the offer gave its codec, and the video
// chain carries the offer's caps as webrtcbin's codec preferences. A step of PeerConnection's
// ApplyOffer, kept apart so that the offer's reading stays in one place.
//
// Runs on the caller's thread, never inside one of webrtcbin's signals; touches no state of the
// peer connection.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <memory>
#include <vector>

#include "common/error.h"
#include "rtc/webrtc/codec.h"
#include "rtc/webrtc/internal/media_chain.h"
#include "rtc/webrtc/rtp_sender.h"
#include "rtc/webrtc/sdp.h"

namespace qv::rtc::webrtc::internal {

// gst_offer is offer parsed by GStreamer; the chains are added to pipeline, linked to webrtc.
// Fails for a track without a section of its kind or a codec the section does not offer.
[[nodiscard]] Result<std::vector<std::shared_ptr<MediaChain>>> BuildSenderChains(
    const SessionDescription& offer, const GstSDPMessage* gst_offer,
    const std::vector<std::shared_ptr<RtpSender>>& senders, const MediaEngine& engine,
    GstElement* pipeline, GstElement* webrtc);

}  // namespace qv::rtc::webrtc::internal

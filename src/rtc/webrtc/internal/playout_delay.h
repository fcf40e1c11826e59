// The RTP playout-delay header extension (http://www.webrtc.org/experiments/rtp-hdrext/
// playout-delay): the sender tells the receiver the least and the most delay to add before it
// renders a frame. The agent sends min = max = 0 on its video, so that a browser that offered
// the extension renders each frame as soon as it is decoded instead of holding it in a jitter
// buffer sized for a smooth film; the page's own jitterBufferTarget does the same for our web
// UI, the extension for any other viewer.
//
// GStreamer 1.22 ships no element for it: PlayoutDelayExtension is a GstRTPHeaderExtension of
// our own, registered in this process as a GObject type and handed to the payloader.
//
// Thread-safety: the functions are safe from any thread; the element is used by its payloader.
#pragma once

#include <gst/gst.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rtc/webrtc/sdp.h"

namespace qv::rtc::webrtc::internal {

inline constexpr std::string_view kPlayoutDelayUri =
    "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// The extension's three bytes: min and max, each 12 bits in units of 10 ms, min first, most
// significant bits first; longer delays are cut to the largest the field holds (40.95 s).
std::array<uint8_t, 3> PlayoutDelayBytes(std::chrono::milliseconds min,
                                         std::chrono::milliseconds max);

// The id the section's offer gives the extension ("a=extmap:<id>[/<direction>] <uri>"), none
// when it does not list it or gives an id RTP cannot carry (outside 1 to 255, or 15, which the
// one-byte form reserves).
std::optional<uint8_t> PlayoutDelayExtensionId(const MediaDescription& media);

// A new extension element (floating reference) that writes min = max = 0 under id.
GstElement* NewPlayoutDelayExtension(uint8_t id);

// Hands a new extension with id to the first RTP payloader inside chain; false when the chain
// has no payloader.
bool AddPlayoutDelay(GstBin* chain, uint8_t id);

}  // namespace qv::rtc::webrtc::internal

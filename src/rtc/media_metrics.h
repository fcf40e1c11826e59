// What the session's media path counts, for the agent's metrics endpoint: sessions, the video
// frames encoded, sent and dropped, the encode time, bytes and key frames sent, the browser's
// key-frame requests and receiver reports, its control messages by command, and the sound sent.
// The agent makes one set and lends it to every connection (ConnectionOptions::metrics), which
// adds to it with one call per event; a connection made without one counts into its own, which
// nobody reads.
//
// Thread-safety: every member is safe from any thread at once and never blocks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/metrics.h"
#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc {

struct MediaMetrics {
  // The control commands counted by name; any other command, and a message that is not one,
  // counts as the last.
  static constexpr std::string_view kCommands[] = {
      "click",          "dblclick",    "mousedown", "mouseup",    "mousemove",
      "mousetouchmove", "keydown",     "keyup",     "text",       "wheel",
      "hwheel",         "mousescroll", "resize",    "screensize", "request_keyframe",
      "terminate",      "clipboard",   "other"};

  // A session starts when its media starts (the peer connection connected) and ends when its
  // connection closes.
  void SessionStarted();
  void SessionEnded();
  // A video payload left on the track (H.264) or the data channel.
  void FrameSent(std::span<const uint8_t> payload, bool onTrack);
  // The browser's reception report on the video stream.
  void OnReceiverReport(const webrtc::ReceiverReport& report);

  Counter sessionsStarted;
  Counter sessionsEnded;
  Gauge sessionsActive;
  Counter framesEncoded;  // pictures an encoder made, empty ones (nothing changed) left out
  // Seconds per Encode call: from a millisecond (a repeat, a small delta) to a slow key frame.
  Histogram encodeSeconds{0.001, 0.0025, 0.005, 0.01, 0.02, 0.035, 0.05, 0.1, 0.25};
  Counter framesSent;        // on the track or the data channel
  Counter framesDropped;     // superseded by a newer frame before the encoder took them
  Counter keyFramesSent;     // H.264 IDR pictures
  Counter keyFrameRequests;  // picture-loss and full-intra requests, and the page's own
  Counter videoBytesSent;    // encoded payload bytes, before packetisation
  Counter audioFramesSent;   // Opus packets of 20 ms
  Counter audioBytesSent;
  Gauge roundTripSeconds;  // from the last report that carried a sender-report time
  Gauge packetLossRatio;   // the fraction lost the last report gave, 0..1
  LabeledCounters controlMessages{"type", kCommands};
};

}  // namespace qv::rtc

// Edits the answer that webrtcbin created before it becomes the local description:
// - feedback the agent does not act on goes (REMB, transport-wide congestion control, the
//   transport-cc header extension, and generic NACK in a section without RTX), so the browser
//   does not wait for retransmissions or bandwidth reports that never come; picture-loss and
//   full-intra feedback stay, as the agent answers both with a key frame, and so does NACK where
//   RTX was negotiated, as webrtcbin then retransmits;
// - each of our sections names its track as "a=msid:<stream id> <track id>", also on its
//   "a=ssrc:<ssrc> msid:" lines, so the browser sees the stream and track ids of the tracks;
// - the data-channel section states the largest message the agent takes.
//
// Message sizes: webrtcbin 1.22 holds both directions to the smaller of the two stated sizes
// (64 KiB when the answer states none), and its SCTP receiver hands larger incoming messages
// over in pieces. So the browser is told kReceiveLimit, while webrtcbin's own copy of the answer
// states kSendLimit, which lets the browser's offered size (Chromium: 256 KiB) bound what the
// agent sends.
// Pure text work; line ends are kept as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::rtc::webrtc::internal {

inline constexpr int kReceiveLimit = 65536;
inline constexpr int kSendLimit = 262144;

struct SenderIdentity {
  uint32_t ssrc = 0;
  std::string stream_id;
  std::string track_id;
};

// The answer as the browser gets it.
std::string RewriteAnswer(std::string_view sdp, const std::vector<SenderIdentity>& senders);

// The sdp with "a=max-message-size:<size>" in its data-channel section, replacing any there.
std::string WithMaxMessageSize(std::string_view sdp, int size);

}  // namespace qv::rtc::webrtc::internal

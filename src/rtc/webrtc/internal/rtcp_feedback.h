// Reading the browser's key-frame requests out of RTCP payload-specific feedback (RFC 4585,
// RFC 5104), and its reception reports out of sender and receiver reports (RFC 3550). Pure
// functions, so the parsing is tested without a browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc::webrtc::internal {

// A Picture Loss Indication (type 206, format 1) or a Full Intra Request (206, format 4);
// nothing for any other feedback (NACK, REMB, transport-wide feedback).
std::optional<RtcpFeedbackKind> KeyFrameRequest(unsigned packet_type, unsigned format);

// The streams a Full Intra Request asks a key frame of: the SSRC of each 8-byte entry of its
// feedback control information (SSRC, sequence number, 3 reserved bytes).
std::vector<uint32_t> FullIntraRequestTargets(std::span<const uint8_t> fci);

struct ReportBlock {
  uint32_t ssrc = 0;        // the stream reported on
  double fractionLost = 0;  // since the reporter's previous report, 0..1
  // The middle 32 bits of the NTP time of our last sender report the reporter had (0: none yet),
  // and how long it held it before reporting, in 1/65536 s.
  uint32_t lastSenderReport = 0;
  uint32_t delaySinceLastSenderReport = 0;
  friend bool operator==(const ReportBlock&, const ReportBlock&) = default;
};

// The report blocks of every sender report (200) and receiver report (201) in a compound RTCP
// packet, in order; a packet cut short ends the reading, keeping the blocks read before it.
std::vector<ReportBlock> ReportBlocks(std::span<const uint8_t> compound);

// The middle 32 bits of the NTP time of a wall-clock time, as the RTP session stamps its sender
// reports (from the system clock).
uint32_t NtpShortTime(std::chrono::system_clock::time_point time);

// The round trip a block tells when it arrived at arrival (NTP short time, RFC 3550 6.4.1):
// the arrival less the report's time and the delay. None when the block names no sender report
// yet, or the result is negative or beyond a minute (clocks that do not match).
std::optional<std::chrono::nanoseconds> RoundTrip(uint32_t arrival, const ReportBlock& block);

}  // namespace qv::rtc::webrtc::internal

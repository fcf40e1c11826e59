// The video's target bit rate from the browser's receiver reports: lowered while the browser
// loses packets, raised again slowly once it stops, between a floor and a ceiling.
//
// A link narrower than the stream drops the excess, and on such a link the retransmissions of
// what was dropped only add to the excess: the rate must come down to what the link delivers.
// The reports give the share of the video's packets lost; the stream's own count of sent bytes
// between two reports gives what was sent, so their product is what the browser received.
//
// - Loss above 3% in a report (a narrow link, or a lossy one): the target drops to 90% of the
//   rate the browser received, which leaves room for the sound, the packet headers and the
//   retransmissions. Chromium reports several times a second, each report on the short span
//   since the one before, so after a cut the reports of the next second, which still show the
//   old rate's loss, cut no further. Random loss of a few percent lowers it too; nothing in the
//   reports tells the two apart, and a lower rate costs a lossy link nothing but picture detail.
// - Loss of 1% to 3%: the target holds; the rate is near what the link takes.
// - Loss under 1% for 3 s on end: the target rises by 3% per second up to 125% of the rate the
//   link last delivered under loss, so that a narrow link is probed gently (on a 2 Mbit/s link
//   one report in five or six loses a little, which retransmission repairs), and by 8% per
//   second beyond, where the link has shown it is wider. From a 2 Mbit/s link back to
//   3 Mbit/s takes about 15 s.
//
// Thread-safety: none; the peer connection's event thread owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc::internal {

class LossRateController {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts at ceiling. A floor above the ceiling is taken as the ceiling.
  LossRateController(int64_t floor, int64_t ceiling);

  // Takes the next report on the stream; the target bit rate from now on.
  int64_t OnReport(const webrtc::ReceiverReport& report);
  int64_t target() const;

 private:
  // What the stream sent per second since the previous report; none before the second report.
  std::optional<double> SentRate(const webrtc::ReceiverReport& report) const;
  void Lower(const webrtc::ReceiverReport& report);
  void Raise(Clock::time_point at);

  const double floor_;
  const double ceiling_;
  double target_;
  std::optional<webrtc::ReceiverReport> previous_;
  std::optional<Clock::time_point> lastLoss_;  // of the last report with 1% or more lost
  std::optional<Clock::time_point> lastCut_;
  std::optional<double> linkRate_;  // what the browser received when loss came last
};

}  // namespace qv::rtc::internal

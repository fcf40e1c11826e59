// RtcpSession: the RTP session under webrtcbin as a peer connection listens to it. It hands
// each of the browser's key-frame requests (Picture Loss Indication, Full Intra Request) and
// reception reports to the sender of the stream they are about, with the stream's count of sent
// bytes, and reports the browser's BYE. Made once the local description is set, with the
// senders, which no longer change by then.
//
// Threads: the RTP session's signals run on its RTCP thread; the handlers only parse and post,
// so that the senders' handlers run on the connection's event loop and the session's statistics
// are read there, never inside its signals (which hold the session's locks). The loop must
// outlive the object's use; tasks posted once the loop has stopped are dropped with it.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "rtc/webrtc/internal/event_loop.h"
#include "rtc/webrtc/internal/rtcp_feedback.h"
#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc::webrtc::internal {

class RtcpSession : public std::enable_shared_from_this<RtcpSession> {
 public:
  // Runs on the RTCP thread when the browser says BYE; may run more than once.
  using PeerClosed = std::function<void(const char* why)>;

  // Takes a reference of session (rtpsession's "internal-session") and connects to it.
  static std::shared_ptr<RtcpSession> Attach(GObject* session,
                                             std::vector<std::shared_ptr<RtpSender>> senders,
                                             EventLoop& loop, PeerClosed peerClosed);
  RtcpSession(GObject* session, std::vector<std::shared_ptr<RtpSender>> senders, EventLoop& loop,
              PeerClosed peerClosed);
  ~RtcpSession();
  RtcpSession(const RtcpSession&) = delete;
  RtcpSession& operator=(const RtcpSession&) = delete;

  // On the RTCP thread.
  void OnFeedback(RtcpFeedbackKind kind, uint32_t media_ssrc);
  // arrival: the NTP short time the blocks arrived at, for their round trip.
  void OnReportBlocks(std::vector<ReportBlock> blocks, std::chrono::steady_clock::time_point seen,
                      uint32_t arrival);
  void OnBye() { peerClosed_("RTCP BYE"); }

 private:
  // On the event loop: the payload bytes sent so far on our stream ssrc; 0 when unknown.
  uint64_t octetsSent(uint32_t ssrc) const;

  GObject* const session_;  // owned reference
  const std::vector<std::shared_ptr<RtpSender>> senders_;
  EventLoop& loop_;
  const PeerClosed peerClosed_;
};

}  // namespace qv::rtc::webrtc::internal

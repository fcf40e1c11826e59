// SessionTaps: where a peer connection listens below webrtcbin. The pipeline's bus (element
// errors, an aborted SCTP association, latency changes), a tap on everything the browser sends
// (the time of its last packet, the liveness clock) and the RTP session (internal/rtcp_session.h:
// key-frame requests, reception reports and the browser's BYE). It also keeps a longer
// retransmission history than webrtcbin's own.
//
// Threads: the bus is watched on the connection's event loop, the receive tap runs on a
// streaming thread and only stores the time, the BYE comes on the RTCP thread. Hook and
// StopWatchingBus are called from the connection's own calls; LastTraffic from anywhere.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/webrtc/internal/event_loop.h"
#include "rtc/webrtc/internal/rtcp_session.h"
#include "rtc/webrtc/rtp_sender.h"

namespace qv::rtc::webrtc::internal {

class SessionTaps {
 public:
  struct Handlers {
    // The browser closed its peer connection: on the event loop (SCTP) or on the RTCP thread
    // (BYE); may run more than once.
    std::function<void(const char* why)> peer_closed;
    // An element of the pipeline failed; on the event loop.
    std::function<void(GstObject* element, const std::string& text)> element_error;
  };

  // Watches pipeline's bus on loop until StopWatchingBus; both must outlive the watch.
  SessionTaps(EventLoop& loop, GstElement* pipeline, Handlers handlers);
  SessionTaps(const SessionTaps&) = delete;
  SessionTaps& operator=(const SessionTaps&) = delete;

  // Once the local description is set, when webrtcbin has made its elements and the senders
  // are final.
  void Hook(GstElement* webrtc, const std::vector<std::shared_ptr<RtpSender>>& senders);
  void StopWatchingBus();
  // The epoch until the browser has sent anything.
  std::chrono::steady_clock::time_point LastTraffic() const;

 private:
  static gboolean OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  void attachRtcpSession(GObject* session, const std::vector<std::shared_ptr<RtpSender>>& senders);

  EventLoop& loop_;
  GstElement* pipeline_;  // borrowed
  const Handlers handlers_;
  guint bus_watch_ = 0;
  std::atomic<int64_t> last_traffic_ns_{0};  // steady clock, set by the receive tap

  std::mutex mu_;
  // One per RTP session under webrtcbin (bundled: one); guarded by mu_.
  std::vector<std::shared_ptr<RtcpSession>> rtcp_sessions_;
};

}  // namespace qv::rtc::webrtc::internal

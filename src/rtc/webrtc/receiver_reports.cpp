// The browser's RTCP reception reports on the streams the agent sends. The RTP session hands
// every RTCP packet it receives to on-receiving-rtcp on its RTCP thread; the handler only reads
// the report blocks out of it and posts them. On the event loop each block about one of our
// streams gets the stream's count of sent bytes (read from the session there, never from its
// signal handler, which runs under the session's locks) and goes to the stream's sender.
#include <chrono>
#include <vector>

#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/internal/peer_connection_impl.h"
#include "rtc/webrtc/internal/rtcp_feedback.h"

#define GST_CAT_DEFAULT qv::rtc::webrtc::internal::qv_webrtc_debug

namespace qv::rtc::webrtc {
namespace {

using Impl = PeerConnection::Impl;

void OnReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data) {
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  std::vector<internal::ReportBlock> blocks = internal::ReportBlocks({map.data, map.size});
  gst_buffer_unmap(buffer, &map);
  if (blocks.empty()) return;
  auto self = internal::LockWeak<Impl>(data);
  if (self) {
    self->OnReportBlocks(std::move(blocks), std::chrono::steady_clock::now(),
                         internal::NtpShortTime(std::chrono::system_clock::now()));
  }
}

// The payload bytes sent so far on our stream ssrc; 0 when the session does not know it.
uint64_t OctetsSent(GObject* session, uint32_t ssrc) {
  GObject* source = nullptr;
  g_signal_emit_by_name(session, "get-source-by-ssrc", ssrc, &source);
  if (!source) return 0;
  GstStructure* stats = nullptr;
  g_object_get(source, "stats", &stats, nullptr);
  g_object_unref(source);
  guint64 octets = 0;
  if (stats) {
    gst_structure_get_uint64(stats, "octets-sent", &octets);
    gst_structure_free(stats);
  }
  return octets;
}

}  // namespace

void Impl::WatchReceptionReports(GObject* session) {
  internal::ConnectWeak(session, "on-receiving-rtcp", G_CALLBACK(OnReceivingRtcp),
                        shared_from_this());
}

void Impl::OnReportBlocks(std::vector<internal::ReportBlock> blocks,
                          std::chrono::steady_clock::time_point seen, uint32_t arrival) {
  loop.Post([this, blocks = std::move(blocks), seen, arrival] {
    std::vector<std::shared_ptr<RtpSender>> bound;
    {
      std::lock_guard lock(mu);
      bound = senders;
    }
    for (const internal::ReportBlock& block : blocks) {
      for (const std::shared_ptr<RtpSender>& sender : bound) {
        if (sender->ssrc() != block.ssrc) continue;
        GST_LOG("reception report on %u: %.3f lost", block.ssrc, block.fractionLost);
        sender->DeliverReceiverReport({seen, block.fractionLost,
                                       rtp_session ? OctetsSent(rtp_session, block.ssrc) : 0,
                                       internal::RoundTrip(arrival, block)});
      }
    }
  });
}

}  // namespace qv::rtc::webrtc

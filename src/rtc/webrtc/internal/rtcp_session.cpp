#include "rtc/webrtc/internal/rtcp_session.h"

#include <utility>

#include "rtc/webrtc/internal/gst_util.h"

#define GST_CAT_DEFAULT qv::rtc::webrtc::internal::qv_webrtc_debug

namespace qv::rtc::webrtc::internal {
namespace {

void OnFeedbackRtcp(GObject*, guint type, guint fbtype, guint, guint media_ssrc, GstBuffer* fci,
                    gpointer data) {
  std::optional<RtcpFeedbackKind> kind = KeyFrameRequest(type, fbtype);
  if (!kind) return;
  auto self = LockWeak<RtcpSession>(data);
  if (!self) return;
  if (*kind == RtcpFeedbackKind::kPictureLoss) {
    self->OnFeedback(*kind, media_ssrc);
    return;
  }
  GstMapInfo map;
  if (!fci || !gst_buffer_map(fci, &map, GST_MAP_READ)) return;
  for (uint32_t target : FullIntraRequestTargets({map.data, map.size})) {
    self->OnFeedback(*kind, target);
  }
  gst_buffer_unmap(fci, &map);
}

void OnByeSsrc(GObject*, GObject*, gpointer data) {
  auto self = LockWeak<RtcpSession>(data);
  if (self) self->OnBye();
}

// Every RTCP packet the session receives: only its report blocks are read out here.
void OnReceivingRtcp(GObject*, GstBuffer* buffer, gpointer data) {
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  std::vector<ReportBlock> blocks = ReportBlocks({map.data, map.size});
  gst_buffer_unmap(buffer, &map);
  if (blocks.empty()) return;
  auto self = LockWeak<RtcpSession>(data);
  if (self) {
    self->OnReportBlocks(std::move(blocks), std::chrono::steady_clock::now(),
                         NtpShortTime(std::chrono::system_clock::now()));
  }
}

}  // namespace

std::shared_ptr<RtcpSession> RtcpSession::Attach(GObject* session,
                                                 std::vector<std::shared_ptr<RtpSender>> senders,
                                                 EventLoop& loop, PeerClosed peerClosed) {
  auto made =
      std::make_shared<RtcpSession>(session, std::move(senders), loop, std::move(peerClosed));
  ConnectWeak(session, "on-feedback-rtcp", G_CALLBACK(OnFeedbackRtcp), made);
  ConnectWeak(session, "on-bye-ssrc", G_CALLBACK(OnByeSsrc), made);
  ConnectWeak(session, "on-receiving-rtcp", G_CALLBACK(OnReceivingRtcp), made);
  return made;
}

RtcpSession::RtcpSession(GObject* session, std::vector<std::shared_ptr<RtpSender>> senders,
                         EventLoop& loop, PeerClosed peerClosed)
    : session_(G_OBJECT(g_object_ref(session))),
      senders_(std::move(senders)),
      loop_(loop),
      peerClosed_(std::move(peerClosed)) {}

RtcpSession::~RtcpSession() { g_object_unref(session_); }

void RtcpSession::OnFeedback(RtcpFeedbackKind kind, uint32_t media_ssrc) {
  for (const std::shared_ptr<RtpSender>& sender : senders_) {
    if (sender->ssrc() != media_ssrc) continue;
    loop_.Post([sender, kind] { sender->DeliverFeedback(kind); });
  }
}

void RtcpSession::OnReportBlocks(std::vector<ReportBlock> blocks,
                                 std::chrono::steady_clock::time_point seen, uint32_t arrival) {
  loop_.Post([self = shared_from_this(), blocks = std::move(blocks), seen, arrival] {
    for (const ReportBlock& block : blocks) {
      for (const std::shared_ptr<RtpSender>& sender : self->senders_) {
        if (sender->ssrc() != block.ssrc) continue;
        GST_LOG("reception report on %u: %.3f lost", block.ssrc, block.fractionLost);
        sender->DeliverReceiverReport(
            {seen, block.fractionLost, self->octetsSent(block.ssrc), RoundTrip(arrival, block)});
      }
    }
  });
}

uint64_t RtcpSession::octetsSent(uint32_t ssrc) const {
  GObject* source = nullptr;
  g_signal_emit_by_name(session_, "get-source-by-ssrc", ssrc, &source);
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

}  // namespace qv::rtc::webrtc::internal

#include "rtc/webrtc/internal/session_taps.h"

#include "rtc/webrtc/internal/glib_order.h"
#include "rtc/webrtc/internal/gst_util.h"

#define GST_CAT_DEFAULT qv::rtc::webrtc::internal::qv_webrtc_debug

namespace qv::rtc::webrtc::internal {
namespace {

// How far back the retransmission history reaches: several round trips at the highest bit
// rate, where webrtcbin's own 500 packets last well under a second.
constexpr guint kRetransmissionHistoryMs = 1000;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

GstPadProbeReturn OnReceived(GstPad*, GstPadProbeInfo*, gpointer last_traffic_ns) {
  static_cast<std::atomic<int64_t>*>(last_traffic_ns)->store(SteadyNowNs());
  return GST_PAD_PROBE_OK;
}

std::vector<GstElement*> ChildElements(GstBin* bin) {
  std::vector<GstElement*> elements;
  GstIterator* it = gst_bin_iterate_recurse(bin);
  GValue item = G_VALUE_INIT;
  for (bool done = false; !done;) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        elements.push_back(GST_ELEMENT(g_value_dup_object(&item)));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        for (GstElement* element : elements) gst_object_unref(element);
        elements.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return elements;
}

}  // namespace

SessionTaps::SessionTaps(EventLoop& loop, GstElement* pipeline, Handlers handlers)
    : loop_(loop), pipeline_(pipeline), handlers_(std::move(handlers)) {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
  GSource* watch = gst_bus_create_watch(bus);
  g_source_set_callback(watch, G_SOURCE_FUNC(&OnBusMessage), this, nullptr);
  ReleaseToGlib(this);
  bus_watch_ = g_source_attach(watch, loop_.context());
  g_source_unref(watch);
  gst_object_unref(bus);
}

void SessionTaps::StopWatchingBus() {
  if (bus_watch_) loop_.RemoveSource(bus_watch_);
  bus_watch_ = 0;
}

std::chrono::steady_clock::time_point SessionTaps::LastTraffic() const {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_traffic_ns_));
}

gboolean SessionTaps::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<SessionTaps*>(data);
  AcquireFromGlib(self);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
    // webrtcbin adds elements while playing; the pipeline's latency must follow.
    gst_bin_recalculate_latency(GST_BIN(self->pipeline_));
    return G_SOURCE_CONTINUE;
  }
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const char* source = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "?";
  std::string text = TakeErrorMessage(error);
  GST_WARNING("error from %s: %s (%s)", source, text.c_str(), debug ? debug : "");
  g_free(debug);
  // The browser tearing down its peer connection aborts the SCTP association.
  if (GST_IS_ELEMENT(GST_MESSAGE_SRC(message)) &&
      FactoryName(GST_ELEMENT(GST_MESSAGE_SRC(message))).starts_with("sctp")) {
    self->handlers_.peer_closed("SCTP error");
  }
  self->handlers_.element_error(GST_MESSAGE_SRC(message), text);
  return G_SOURCE_CONTINUE;
}

void SessionTaps::Hook(GstElement* webrtc, const std::vector<std::shared_ptr<RtpSender>>& senders) {
  for (GstElement* element : ChildElements(GST_BIN(webrtc))) {
    std::string factory = FactoryName(element);
    if (factory == "nicesrc") {
      GstPad* pad = gst_element_get_static_pad(element, "src");
      gst_pad_add_probe(pad,
                        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        &OnReceived, &last_traffic_ns_, nullptr);
      gst_object_unref(pad);
    } else if (factory == "rtprtxsend") {
      g_object_set(element, "max-size-time", kRetransmissionHistoryMs, "max-size-packets", 0u,
                   nullptr);
    } else if (factory == "rtpsession") {
      GObject* session = nullptr;
      g_object_get(element, "internal-session", &session, nullptr);
      // Bundled, so there is one session.
      if (session) {
        attachRtcpSession(session, senders);
        g_object_unref(session);
      }
    }
    gst_object_unref(element);
  }
}

void SessionTaps::attachRtcpSession(GObject* session,
                                    const std::vector<std::shared_ptr<RtpSender>>& senders) {
  auto attached = RtcpSession::Attach(session, senders, loop_, handlers_.peer_closed);
  std::lock_guard lock(mu_);
  rtcp_sessions_.push_back(std::move(attached));
}

}  // namespace qv::rtc::webrtc::internal

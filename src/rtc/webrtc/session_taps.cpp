// Where PeerConnection listens below webrtcbin: the RTP session (key-frame requests, reception
// reports and the browser's BYE, internal/rtcp_session.h), a tap on everything the browser sends
// (the liveness clock), and the bus (errors, latency). Handlers on streaming threads record or
// post, nothing more.
#include "rtc/webrtc/internal/glib_order.h"
#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/internal/peer_connection_impl.h"
#include "rtc/webrtc/internal/rtcp_session.h"

#define GST_CAT_DEFAULT qv::rtc::webrtc::internal::qv_webrtc_debug

namespace qv::rtc::webrtc {
namespace {

using internal::FactoryName;
using Impl = PeerConnection::Impl;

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

gboolean OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  internal::AcquireFromGlib(self);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
    // webrtcbin adds elements while playing; the pipeline's latency must follow.
    gst_bin_recalculate_latency(GST_BIN(self->pipeline));
    return G_SOURCE_CONTINUE;
  }
  if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return G_SOURCE_CONTINUE;
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  const char* source = GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "?";
  std::string text = internal::TakeErrorMessage(error);
  GST_WARNING("error from %s: %s (%s)", source, text.c_str(), debug ? debug : "");
  g_free(debug);
  // The browser tearing down its peer connection aborts the SCTP association.
  if (GST_IS_ELEMENT(GST_MESSAGE_SRC(message)) &&
      FactoryName(GST_ELEMENT(GST_MESSAGE_SRC(message))).starts_with("sctp")) {
    self->OnPeerClosed("SCTP error");
  }
  self->OnElementError(GST_MESSAGE_SRC(message), text);
  return G_SOURCE_CONTINUE;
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

void Impl::WatchBus() {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  GSource* watch = gst_bus_create_watch(bus);
  g_source_set_callback(watch, G_SOURCE_FUNC(&OnBusMessage), this, nullptr);
  internal::ReleaseToGlib(this);
  bus_watch = g_source_attach(watch, loop.context());
  g_source_unref(watch);
  gst_object_unref(bus);
}

void Impl::HookSessionElements() {
  for (GstElement* element : ChildElements(GST_BIN(webrtc))) {
    std::string factory = FactoryName(element);
    if (factory == "nicesrc") {
      GstPad* pad = gst_element_get_static_pad(element, "src");
      gst_pad_add_probe(pad,
                        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                        &OnReceived, &last_traffic_ns, nullptr);
      gst_object_unref(pad);
    } else if (factory == "rtprtxsend") {
      g_object_set(element, "max-size-time", kRetransmissionHistoryMs, "max-size-packets", 0u,
                   nullptr);
    } else if (factory == "rtpsession") {
      GObject* session = nullptr;
      g_object_get(element, "internal-session", &session, nullptr);
      // Bundled, so there is one session.
      if (session) {
        AttachRtcpSession(session);
        g_object_unref(session);
      }
    }
    gst_object_unref(element);
  }
}

// The senders are final once the local description is set.
void Impl::AttachRtcpSession(GObject* session) {
  std::vector<std::shared_ptr<RtpSender>> bound;
  {
    std::lock_guard lock(mu);
    bound = senders;
  }
  auto attached = internal::RtcpSession::Attach(session, std::move(bound), loop,
                                                [weak = weak_from_this()](const char* why) {
                                                  if (auto self = weak.lock())
                                                    self->OnPeerClosed(why);
                                                });
  std::lock_guard lock(mu);
  rtcp_sessions.push_back(std::move(attached));
}

void Impl::StartLivenessChecks() {
  loop.AddTimer(config.liveness.check_interval, [this] {
    auto last = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(last_traffic_ns));
    std::lock_guard lock(mu);
    Report(states.OnTick(std::chrono::steady_clock::now(), last));
  });
}

void Impl::OnPeerClosed(const char* why) {
  GST_INFO("the browser closed its peer connection: %s", why);
  std::lock_guard lock(mu);
  Report(states.OnClosed());
}

void Impl::OnElementError(GstObject* element, const std::string& text) {
  std::lock_guard lock(mu);
  for (const std::shared_ptr<internal::MediaChain>& chain : chains) {
    if (chain->Contains(element)) chain->MarkFailed(text);
  }
}

}  // namespace qv::rtc::webrtc

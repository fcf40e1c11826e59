#include "rtc/webrtc/internal/media_chain.h"

#include <gst/app/gstappsrc.h>
#include <gst/webrtc/webrtc.h>

#include "common/strings.h"
#include "rtc/webrtc/internal/playout_delay.h"

namespace qv::rtc::webrtc::internal {
namespace {

// Audio samples later than this behind the pipeline clock restart the timeline at the clock.
constexpr std::chrono::milliseconds kMaxSampleLag{100};

// Audio samples follow each other; video frames carry the time they were written, at least one
// tick of the RTP clock apart (see SampleClock).
SampleClock ClockFor(const ChainParams& p) {
  if (p.kind != MediaKind::kVideo) return SampleClock::Contiguous(kMaxSampleLag);
  const uint32_t rate = p.clock_rate > 0 ? p.clock_rate : 90000;
  return SampleClock::AtWriteTime(std::chrono::nanoseconds(1'000'000'000 / rate + 1));
}

// Shared by every chain: a live source that never blocks the writer and drops its oldest
// samples when the network side stalls, and a queue that gives webrtcbin its own thread.
constexpr const char* kSource =
    "appsrc name=src is-live=true format=time do-timestamp=false leaky-type=downstream";
constexpr const char* kQueue =
    "queue max-size-buffers=1000 max-size-bytes=0 max-size-time=0 leaky=downstream";

}  // namespace

Result<std::string> ChainDescription(const ChainParams& p) {
  std::string payloader = Sprintf("mtu=1200 pt=%u ssrc=%u", p.payload_type, p.ssrc);
  if (p.encoding_name == "H264") {
    return Sprintf(
        "%s max-buffers=60 caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
        "h264parse config-interval=-1 ! "
        "rtph264pay config-interval=-1 aggregate-mode=zero-latency %s ! %s",
        kSource, payloader.c_str(), kQueue);
  }
  if (p.encoding_name == "VP8") {
    return Sprintf("%s max-buffers=60 caps=video/x-vp8 ! rtpvp8pay %s ! %s", kSource,
                   payloader.c_str(), kQueue);
  }
  // The encoder's DTX packets (two bytes or fewer: silence) are not sent: a silent desk then costs
  // a few packets a second instead of fifty. Their timestamps stay in place, so the next packet
  // (which carries the marker) plays at its time, and the browser conceals the gap as silence.
  if (p.encoding_name == "OPUS") {
    return Sprintf(
        "%s max-buffers=50 caps=\"audio/x-opus,rate=%u,channels=%u,channel-mapping-family=0\" ! "
        "rtpopuspay dtx=true %s ! %s",
        kSource, p.clock_rate, p.channels ? p.channels : 2, payloader.c_str(), kQueue);
  }
  return Fail(Sprintf("no packetiser for %s", p.encoding_name.c_str()));
}

namespace {

GstPad* RequestSinkPad(GstElement* webrtc, const ChainParams& p) {
  CapsPtr caps(gst_caps_new_simple(
      "application/x-rtp", "media", G_TYPE_STRING, Name(p.kind), "encoding-name", G_TYPE_STRING,
      p.encoding_name.c_str(), "clock-rate", G_TYPE_INT, static_cast<int>(p.clock_rate), nullptr));
  GstPadTemplate* templ = gst_element_get_pad_template(webrtc, "sink_%u");
  return gst_element_request_pad(webrtc, templ, nullptr, caps.get());
}

void ConfigureTransceiver(GstPad* pad, const ChainParams& p) {
  g_object_set(pad, "msid", p.stream_id.c_str(), nullptr);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  if (!transceiver) return;
  auto direction = p.direction == TransceiverDirection::kSendRecv
                       ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
                       : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY;
  g_object_set(transceiver, "direction", direction, nullptr);
  // The browser asks for lost video packets again (NACK) and webrtcbin answers from its packet
  // history over RTX, so that a lost packet costs a round trip instead of seconds of frozen
  // picture until a key frame. Must be set before the offer is applied.
  if (p.kind == MediaKind::kVideo) g_object_set(transceiver, "do-nack", TRUE, nullptr);
  if (p.codec_preferences) {
    g_object_set(transceiver, "codec-preferences", p.codec_preferences.get(), nullptr);
  }
  gst_object_unref(transceiver);
}

}  // namespace

Result<std::shared_ptr<MediaChain>> MediaChain::Create(GstBin* pipeline, GstElement* webrtc,
                                                       ChainParams params) {
  QV_ASSIGN_OR_RETURN(const std::string description, ChainDescription(params));
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (!bin) {
    return Fail(Sprintf("cannot build the %s chain: %s", params.encoding_name.c_str(),
                        TakeErrorMessage(error).c_str()));
  }
  if (error) g_error_free(error);
  if (params.playout_delay_id != 0) AddPlayoutDelay(GST_BIN(bin), params.playout_delay_id);
  gst_bin_add(pipeline, bin);

  GstPad* sink = RequestSinkPad(webrtc, params);
  GstPad* source = gst_element_get_static_pad(bin, "src");
  GstPadLinkReturn linked = sink && source ? gst_pad_link(source, sink) : GST_PAD_LINK_REFUSED;
  if (source) gst_object_unref(source);
  if (linked != GST_PAD_LINK_OK) {
    if (sink) gst_object_unref(sink);
    return Fail(Sprintf("cannot link the %s chain to webrtcbin", params.encoding_name.c_str()));
  }
  ConfigureTransceiver(sink, params);
  gst_object_unref(sink);
  gst_element_sync_state_with_parent(bin);

  GstElement* appsrc = gst_bin_get_by_name(GST_BIN(bin), "src");
  return std::shared_ptr<MediaChain>(new MediaChain(GST_ELEMENT(gst_object_ref(bin)), appsrc,
                                                    params.encoding_name, ClockFor(params)));
}

MediaChain::MediaChain(GstElement* bin, GstElement* appsrc, std::string encoding_name,
                       SampleClock clock)
    : bin_(bin), appsrc_(appsrc), encoding_name_(std::move(encoding_name)), clock_(clock) {}

MediaChain::~MediaChain() {
  gst_object_unref(appsrc_);
  gst_object_unref(bin_);
}

bool MediaChain::Contains(GstObject* element) const {
  return element && gst_object_has_as_ancestor(element, GST_OBJECT(bin_));
}

void MediaChain::MarkFailed(const std::string& why) {
  std::lock_guard lock(mu_);
  if (failure_.empty()) failure_ = why;
}

Status MediaChain::Push(std::span<const uint8_t> data, std::chrono::nanoseconds duration) {
  GstClock* clock = gst_element_get_clock(appsrc_);
  if (!clock) return {};  // not playing: nothing can be sent yet
  GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(appsrc_);
  gst_object_unref(clock);

  std::lock_guard lock(mu_);
  if (!failure_.empty()) {
    return Fail(Sprintf("the %s packetiser stopped: %s", encoding_name_.c_str(), failure_.c_str()));
  }
  std::chrono::nanoseconds pts = clock_.Next(std::chrono::nanoseconds(running), duration);
  GstBuffer* buffer = gst_buffer_new_memdup(data.data(), data.size());
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(pts.count());
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count());
  GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
  if (flow == GST_FLOW_OK || flow == GST_FLOW_FLUSHING) return {};
  return Fail(Sprintf("the media pipeline refused a sample: %s", gst_flow_get_name(flow)));
}

}  // namespace qv::rtc::webrtc::internal

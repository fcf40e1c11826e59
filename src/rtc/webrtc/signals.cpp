// How webrtcbin reports to PeerConnection: its state notifications, the browser's data channels
// and media pads, and what the taps below it see (the browser closing, a failed element, the
// time of the last packet, read by the liveness timer). The handlers run on webrtcbin's threads,
// some with its lock held: they record and post, and none calls back into webrtcbin.
#include <algorithm>

#include "common/log.h"
#include "rtc/webrtc/internal/data_channel_impl.h"
#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/internal/peer_connection_impl.h"
#include "rtc/webrtc/internal/stun_url.h"
#include "rtc/webrtc/internal/turn_uri.h"

#define GST_CAT_DEFAULT qv::rtc::webrtc::internal::qv_webrtc_debug

namespace qv::rtc::webrtc {
namespace {

using internal::LockWeak;
using Impl = PeerConnection::Impl;

PeerConnectionState ToConnectionState(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
      return PeerConnectionState::kConnecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
      return PeerConnectionState::kConnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
      return PeerConnectionState::kDisconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
      return PeerConnectionState::kFailed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
      return PeerConnectionState::kClosed;
    default:
      return PeerConnectionState::kNew;
  }
}

IceConnectionState ToIceState(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceConnectionState::kChecking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceConnectionState::kConnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceConnectionState::kCompleted;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceConnectionState::kFailed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceConnectionState::kDisconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceConnectionState::kClosed;
    default:
      return IceConnectionState::kNew;
  }
}

IceGatheringState ToGatheringState(GstWebRTCICEGatheringState state) {
  switch (state) {
    case GST_WEBRTC_ICE_GATHERING_STATE_GATHERING:
      return IceGatheringState::kGathering;
    case GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE:
      return IceGatheringState::kComplete;
    default:
      return IceGatheringState::kNew;
  }
}

void OnConnectionStateNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto self = LockWeak<Impl>(data);
  if (!self) return;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  self->OnStackConnectionState(ToConnectionState(state));
}

void OnIceStateNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto self = LockWeak<Impl>(data);
  if (!self) return;
  GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "ice-connection-state", &state, nullptr);
  self->OnStackIceState(ToIceState(state));
}

void OnGatheringNotify(GstElement* webrtc, GParamSpec*, gpointer data) {
  auto self = LockWeak<Impl>(data);
  if (!self) return;
  GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
  g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
  self->OnGatheringState(ToGatheringState(state));
}

// Runs with webrtcbin's lock held: wrap and post, nothing more.
void OnDataChannelSignal(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  auto self = LockWeak<Impl>(data);
  if (self) self->OnNewDataChannel(channel);
}

// Media the browser sends (a send-receive offer) is received and dropped; an unlinked pad
// would stop the pipeline with a not-linked error.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  auto self = LockWeak<Impl>(data);
  if (!self) return;
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(self->pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sink_pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sink_pad);
  gst_object_unref(sink_pad);
}

// webrtcbin holds each outgoing buffer in a clocksync until the clock reaches the buffer's time.
// Audio sample times advance by the samples' durations, not with the writer (see SampleClock),
// so a sample written early against that timeline would wait there. Samples are written when
// they are ready and should leave at once. Runs on the thread that builds webrtcbin's send path.
void OnDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
  if (internal::FactoryName(element) == "clocksync") g_object_set(element, "sync", FALSE, nullptr);
}

// libnice asks the local router by UPnP to forward a port, on a helper thread that outlives the
// connection and keeps its ICE agent alive: every session would leave two threads behind. An
// agent on a server has no business opening ports in a router anyway.
void DisableUpnp(GstElement* webrtc) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) {
      g_object_set(agent, "upnp", FALSE, nullptr);
    }
    if (agent) g_object_unref(agent);
  }
  g_object_unref(ice);
}

// With a STUN server and a TURN relay over UDP both, libnice completed gathering only about 2 s
// after it began (measured with coturn, the STUN server on the relay or apart from it), against a
// few tens of milliseconds with either alone, and every answer waited for it. The relay's
// allocation answer carries the server-reflexive address too, so the STUN server is left out then.
bool HasUdpRelay(const std::vector<std::string>& uris) {
  return std::ranges::any_of(uris, [](const std::string& uri) {
    return uri.starts_with("turn://") && !uri.ends_with("?transport=tcp");
  });
}

// A relay webrtcbin does not take costs only its candidates. The URI carries the credentials, so
// only the server's position in the list is reported.
void AddTurnServers(GstElement* webrtc, const std::vector<std::string>& uris) {
  for (size_t i = 0; i < uris.size(); ++i) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc, "add-turn-server", uris[i].c_str(), &added);
    if (!added)
      log::Printf("⚠️  TURN: the WebRTC stack refused relay URL %zu of the list", i + 1);
  }
}

}  // namespace

Status Impl::ConnectSignals() {
  internal::EnsureGstInitialized();
  webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!webrtc) return Fail("GStreamer's webrtcbin element is not available");
  gst_object_ref_sink(webrtc);
  pipeline = gst_pipeline_new(nullptr);
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(OnDeepElementAdded), nullptr);
  gst_bin_add(GST_BIN(pipeline), webrtc);
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 0, nullptr);
  DisableUpnp(webrtc);
  const std::vector<std::string> relays = internal::TurnServerUris(config.ice_servers);
  if (std::string stun = internal::StunServerUrl(config.ice_servers);
      !stun.empty() && !HasUdpRelay(relays)) {
    g_object_set(webrtc, "stun-server", stun.c_str(), nullptr);
  }
  AddTurnServers(webrtc, relays);
  auto self = shared_from_this();
  internal::ConnectWeak(webrtc, "notify::connection-state", G_CALLBACK(OnConnectionStateNotify),
                        self);
  internal::ConnectWeak(webrtc, "notify::ice-connection-state", G_CALLBACK(OnIceStateNotify), self);
  internal::ConnectWeak(webrtc, "notify::ice-gathering-state", G_CALLBACK(OnGatheringNotify), self);
  internal::ConnectWeak(webrtc, "on-data-channel", G_CALLBACK(OnDataChannelSignal), self);
  internal::ConnectWeak(webrtc, "pad-added", G_CALLBACK(OnPadAdded), self);

  taps = std::make_unique<internal::SessionTaps>(
      loop, pipeline,
      internal::SessionTaps::Handlers{
          .peer_closed =
              [weak = weak_from_this()](const char* why) {
                if (auto impl = weak.lock()) impl->OnPeerClosed(why);
              },
          .element_error = [this](GstObject* element,
                                  const std::string& text) { OnElementError(element, text); },
      });
  return {};
}

void Impl::OnStackConnectionState(PeerConnectionState state) {
  GST_INFO("webrtcbin connection state %s", Name(state));
  std::lock_guard lock(mu);
  Report(states.OnStackConnectionState(state, std::chrono::steady_clock::now()));
}

void Impl::OnStackIceState(IceConnectionState state) {
  GST_INFO("webrtcbin ICE connection state %s", Name(state));
  std::lock_guard lock(mu);
  Report(states.OnStackIceState(state));
}

void Impl::OnGatheringState(IceGatheringState state) {
  {
    std::lock_guard lock(mu);
    gathering = state;
    PostHandler(&Impl::on_gathering_state, state);
  }
  gathering_changed.notify_all();
}

void Impl::StartLivenessChecks() {
  loop.AddTimer(config.liveness.check_interval, [this] {
    std::chrono::steady_clock::time_point last = taps->LastTraffic();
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

void Impl::OnNewDataChannel(GstWebRTCDataChannel* raw) {
  auto impl = std::make_shared<DataChannel::Impl>(raw, weak_from_this());
  impl->ConnectSignals();
  auto channel = std::make_shared<DataChannel>(impl);
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
  g_object_get(raw, "ready-state", &state, nullptr);
  bool open = state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  std::lock_guard lock(mu);
  channels.push_back(channel);
  loop.Post([this, channel, open] {
    on_data_channel(channel);
    if (open) channel->impl().NoteOpen();
  });
}

}  // namespace qv::rtc::webrtc

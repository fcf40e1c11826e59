#include "rtc/webrtc/data_channel.h"

#include "rtc/webrtc/internal/data_channel_impl.h"
#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/internal/peer_connection_impl.h"
#include "rtc/webrtc/internal/pooled_bytes.h"

namespace qv::rtc::webrtc {
namespace {

using internal::LockWeak;

DataChannelState ToState(GstWebRTCDataChannelState state) {
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return DataChannelState::kOpen;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return DataChannelState::kClosing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return DataChannelState::kClosed;
    // Covers the connecting state and any value not listed above.
    default:
      return DataChannelState::kConnecting;
  }
}

void Deliver(std::shared_ptr<DataChannel::Impl> self, DataChannelMessage message) {
  self->Post([self, message = std::move(message)] { self->on_message(message); });
}

void OnMessageString(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  auto self = LockWeak<DataChannel::Impl>(data);
  if (!self || !text) return;
  // The text is copied because it belongs to the signal's emitter and the handler runs later, on
  // the loop.
  std::string_view view(text);
  Deliver(std::move(self), {true, std::vector<uint8_t>(view.begin(), view.end())});
}

void OnMessageData(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto self = LockWeak<DataChannel::Impl>(data);
  if (!self) return;
  gsize size = 0;
  // Null bytes still arrive as an empty binary message: begin stays null and size 0, so the range
  // is empty.
  const auto* begin = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
  Deliver(std::move(self), {false, std::vector<uint8_t>(begin, begin + size)});
}

void OnOpenSignal(GstWebRTCDataChannel*, gpointer data) {
  auto self = LockWeak<DataChannel::Impl>(data);
  if (self) self->Post([self] { self->NoteOpen(); });
}

void OnErrorSignal(GstWebRTCDataChannel*, GError* error, gpointer data) {
  auto self = LockWeak<DataChannel::Impl>(data);
  if (!self) return;
  // The message is copied now, since the GError may be gone by the time the task runs. A missing
  // error or text gets a generic message.
  Error failure(error && error->message ? error->message : "data channel error");
  self->Post([self, failure] { self->on_error(failure); });
}

void OnCloseSignal(GstWebRTCDataChannel*, gpointer data) {
  auto self = LockWeak<DataChannel::Impl>(data);
  if (!self) return;
  self->Post([self] {
    if (!self->close_fired.exchange(true)) self->on_close();
  });
}

}  // namespace

DataChannel::Impl::Impl(GstWebRTCDataChannel* gst_channel,
                        std::weak_ptr<PeerConnection::Impl> owner)
    : channel(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(gst_channel))), connection(std::move(owner)) {
  gchar* text = nullptr;
  g_object_get(gst_channel, "label", &text, nullptr);
  label = text ? text : "";
  g_free(text);
}

DataChannel::Impl::~Impl() {
  // Disconnecting comes before the unref, which may free the channel; if others still hold it, no
  // handler of this object stays attached.
  for (gulong id : signal_ids) g_signal_handler_disconnect(channel, id);
  gst_object_unref(channel);
}

void DataChannel::Impl::ConnectSignals() {
  auto self = shared_from_this();
  signal_ids = {
      internal::ConnectWeak(channel, "on-message-string", G_CALLBACK(OnMessageString), self),
      internal::ConnectWeak(channel, "on-message-data", G_CALLBACK(OnMessageData), self),
      internal::ConnectWeak(channel, "on-open", G_CALLBACK(OnOpenSignal), self),
      internal::ConnectWeak(channel, "on-error", G_CALLBACK(OnErrorSignal), self),
      internal::ConnectWeak(channel, "on-close", G_CALLBACK(OnCloseSignal), self),
  };
}

// Once the peer connection is gone the task is dropped silently, so no handler runs after that.
void DataChannel::Impl::Post(std::function<void()> task) {
  if (std::shared_ptr<PeerConnection::Impl> owner = connection.lock()) {
    owner->loop.Post(std::move(task));
  }
}

// Reached from the open signal and from OnOpen, in either order. If the channel opens first,
// open_seen is recorded and the call returns; the later OnOpen posts a second call, which finds
// the handler. open_fired limits this to one run per channel, so a handler set after that run is
// not called.
void DataChannel::Impl::NoteOpen() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu);
    open_seen = true;
    if (open_fired || !on_open) return;
    open_fired = true;
    handler = on_open;
  }
  // Runs without mu so that the handler may call OnOpen, which locks it.
  handler();
}

DataChannelState DataChannel::Impl::State() const {
  // A close by the connection overrides whatever state GStreamer still reports.
  if (closed_by_connection) return DataChannelState::kClosed;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return ToState(state);
}

Status DataChannel::Impl::CheckSendable(size_t size) const {
  DataChannelState state = State();
  if (state != DataChannelState::kOpen) {
    return Fail(Sprintf("data channel %s is %s", label.c_str(), Name(state)));
  }
  // A limit of 0 means unknown and skips the check. The limit itself is allowed: with 65536, a
  // message of 65536 bytes passes and one of 65537 fails.
  uint64_t limit = max_message_size.load();
  if (limit != 0 && size > limit) {
    return Fail(Sprintf("message of %zu bytes is larger than maximum message size %llu", size,
                        static_cast<unsigned long long>(limit)));
  }
  return {};
}

Status DataChannel::Impl::SendResult(gboolean sent, GError* error) const {
  if (!sent) {
    return Fail(
        Sprintf("data channel %s: %s", label.c_str(), internal::TakeErrorMessage(error).c_str()));
  }
  // A send that succeeded but also set an error counts as sent; the error is freed so that it does
  // not leak.
  if (error) g_error_free(error);
  return {};
}

DataChannel::DataChannel(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataChannel::~DataChannel() = default;

const std::string& DataChannel::Label() const { return impl_->label; }

DataChannelState DataChannel::ReadyState() const { return impl_->State(); }

uint64_t DataChannel::BufferedAmount() const {
  guint64 amount = 0;
  g_object_get(impl_->channel, "buffered-amount", &amount, nullptr);
  return amount;
}

uint64_t DataChannel::MaxMessageSize() const {
  // Only a nonzero size counts as known. While the connection or its SCTP transport is missing the
  // result is 0, and the next call asks again.
  if (uint64_t known = impl_->max_message_size.load()) return known;
  std::shared_ptr<PeerConnection::Impl> owner = impl_->connection.lock();
  if (!owner) return 0;
  GstWebRTCSCTPTransport* sctp = nullptr;
  g_object_get(owner->webrtc, "sctp-transport", &sctp, nullptr);
  if (!sctp) return 0;
  guint64 size = 0;
  g_object_get(sctp, "max-message-size", &size, nullptr);
  // g_object_get returned a new reference to the transport, which has to be released here.
  gst_object_unref(sctp);
  impl_->max_message_size = size;
  return size;
}

Status DataChannel::SendText(std::string_view text) {
  (void)MaxMessageSize();
  // CheckSendable reads only the cached limit, which is why MaxMessageSize is called first for its
  // side effect.
  QV_RETURN_IF_ERROR(impl_->CheckSendable(text.size()));
  // A string_view need not end in a NUL, but the C call expects one, so the text is copied into a
  // string.
  std::string terminated(text);
  GError* error = nullptr;
  gboolean sent =
      gst_webrtc_data_channel_send_string_full(impl_->channel, terminated.c_str(), &error);
  return impl_->SendResult(sent, error);
}

Status DataChannel::Send(std::span<const uint8_t> data) {
  (void)MaxMessageSize();
  QV_RETURN_IF_ERROR(impl_->CheckSendable(data.size()));
  // g_bytes_new copies the data, so the caller may reuse its buffer once this returns. The unref
  // below drops only this function's reference.
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GError* error = nullptr;
  gboolean sent = gst_webrtc_data_channel_send_data_full(impl_->channel, bytes, &error);
  g_bytes_unref(bytes);
  return impl_->SendResult(sent, error);
}

Status DataChannel::Send(Bytes buffer, size_t size, BufferPool& pool) {
  (void)MaxMessageSize();
  if (Status sendable = impl_->CheckSendable(size); !sendable) {
    pool.Put(std::move(buffer));
    return sendable;
  }
  GBytes* bytes = internal::PooledBytes(std::move(buffer), size, pool);
  GError* error = nullptr;
  gboolean sent = gst_webrtc_data_channel_send_data_full(impl_->channel, bytes, &error);
  g_bytes_unref(bytes);
  return impl_->SendResult(sent, error);
}

void DataChannel::OnOpen(std::function<void()> handler) {
  bool already_open;
  {
    // Storing the handler and reading open_seen under one lock closes the gap with NoteOpen:
    // either NoteOpen sees the handler or this call sees that the channel is open.
    std::lock_guard lock(impl_->mu);
    impl_->on_open = std::move(handler);
    already_open = impl_->open_seen;
  }
  if (already_open) {
    std::shared_ptr<Impl> self = impl_;
    // Posted rather than called directly, so the handler runs on the loop and not inside OnOpen.
    self->Post([self] { self->NoteOpen(); });
  }
}

void DataChannel::OnMessage(std::function<void(const DataChannelMessage&)> handler) {
  impl_->on_message.Set(std::move(handler));
}

void DataChannel::OnError(std::function<void(const Error&)> handler) {
  impl_->on_error.Set(std::move(handler));
}

void DataChannel::OnClose(std::function<void()> handler) {
  impl_->on_close.Set(std::move(handler));
}

}  // namespace qv::rtc::webrtc

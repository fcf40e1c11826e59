#include "rtc/webrtc/peer_connection.h"

#include <random>

#include "rtc/webrtc/internal/data_channel_impl.h"
#include "rtc/webrtc/internal/peer_connection_impl.h"

namespace qv::rtc::webrtc {
namespace {

// All connections share one generator, seeded on first use. It needs its own mutex because
// AddSender holds only the lock of its own connection. The range leaves out 0 and 0xFFFFFFFF.
uint32_t RandomSsrc() {
  static std::mutex mu;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard lock(mu);
  std::uniform_int_distribution<uint32_t> any(1, 0xFFFFFFFEu);
  return any(generator);
}

}  // namespace

PeerConnection::Impl::Impl(MediaEngine media, Configuration configuration)
    : engine(std::move(media)), config(configuration), states(configuration.liveness) {}

PeerConnection::Impl::~Impl() {
  Shutdown();
  taps.reset();
  if (webrtc) gst_object_unref(webrtc);
  if (pipeline) gst_object_unref(pipeline);
}

Result<std::shared_ptr<RtpSender>> PeerConnection::Impl::AddSender(
    std::shared_ptr<SampleTrack> track, TransceiverDirection direction) {
  if (!track) return Fail("no track given");
  if (!engine.Find(track->capability(), track->kind())) {
    return Fail(Sprintf("codec %s of track %s is not registered with the media engine",
                        track->capability().mime_type.c_str(), track->id().c_str()));
  }
  std::lock_guard lock(mu);
  if (closed) return Fail("peer connection is closed");
  // A sender added later would miss the loop in ApplyOffer and so have no media chain.
  if (remote_set) return Fail("tracks must be added before the remote description is set");
  auto sender = std::make_shared<RtpSender>(std::move(track), direction, RandomSsrc());
  senders.push_back(sender);
  return sender;
}

// Only posts to the event loop, so it may be called with mu held, as CloseConnection does. A
// change that is not set posts nothing.
void PeerConnection::Impl::Report(const internal::StateChanges& changes) {
  if (changes.connection) {
    PostHandler(&Impl::on_connection_state, *changes.connection);
  }
  if (changes.ice) PostHandler(&Impl::on_ice_state, *changes.ice);
}

// The first caller sets closed and does the teardown; a later or concurrent call returns success
// at once, without waiting for that teardown to finish.
Status PeerConnection::Impl::CloseConnection() {
  std::vector<std::shared_ptr<RtpSender>> unbind;
  std::vector<std::weak_ptr<DataChannel>> open_channels;
  {
    std::lock_guard lock(mu);
    if (closed) return {};
    closed = true;
    unbind = senders;
    open_channels = channels;
    Report(states.OnClosed());
  }
  for (const std::shared_ptr<RtpSender>& sender : unbind) {
    internal::TrackAccess::Unbind(*sender->track());
  }
  // The list holds weak pointers, so channels already destroyed are skipped.
  for (const std::weak_ptr<DataChannel>& weak : open_channels) {
    if (std::shared_ptr<DataChannel> channel = weak.lock()) channel->impl().MarkClosed();
  }
  // Stopping waits for GStreamer's streaming threads, so mu must be free here: a handler on one of
  // them that wanted the lock would never return.
  if (pipeline && gst_element_set_state(pipeline, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE) {
    return Fail("the media pipeline did not stop");
  }
  // Wakes WaitForGatheringComplete, whose condition also looks at closed.
  gathering_changed.notify_all();
  return {};
}

void PeerConnection::Impl::Shutdown() {
  (void)CloseConnection();
  if (taps) taps->StopWatchingBus();
  loop.Stop();
}

PeerConnection::PeerConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Shuts down explicitly because dropping impl_ may not destroy it yet: a signal handler such as
// OnReceivingRtcp can hold a shared pointer at that moment.
PeerConnection::~PeerConnection() { impl_->Shutdown(); }

Result<std::unique_ptr<PeerConnection>> PeerConnection::Create(MediaEngine engine,
                                                               Configuration config) {
  auto impl = std::make_shared<Impl>(std::move(engine), std::move(config));
  // Cannot happen in Impl's constructor, since hooking up handlers weakly needs shared_from_this,
  // which works only once a shared_ptr owns the object.
  QV_RETURN_IF_ERROR(impl->ConnectSignals());
  return std::unique_ptr<PeerConnection>(new PeerConnection(std::move(impl)));
}

Result<std::unique_ptr<PeerConnectionInterface>> NewPeerConnection(MediaEngine engine,
                                                                   Configuration config) {
  QV_ASSIGN_OR_RETURN(auto created, PeerConnection::Create(std::move(engine), std::move(config)));
  return std::unique_ptr<PeerConnectionInterface>(std::move(created));
}

Result<std::shared_ptr<RtpSender>> PeerConnection::AddTrack(std::shared_ptr<SampleTrack> track) {
  return impl_->AddSender(std::move(track), TransceiverDirection::kSendRecv);
}

Result<std::shared_ptr<RtpSender>> PeerConnection::AddTransceiverFromTrack(
    std::shared_ptr<SampleTrack> track, TransceiverDirection direction) {
  return impl_->AddSender(std::move(track), direction);
}

std::vector<std::shared_ptr<RtpSender>> PeerConnection::GetSenders() const {
  std::lock_guard lock(impl_->mu);
  return impl_->senders;
}

Status PeerConnection::SetRemoteDescription(const SessionDescription& offer) {
  return impl_->ApplyOffer(offer);
}

Result<SessionDescription> PeerConnection::CreateAnswer() { return impl_->MakeAnswer(); }

Status PeerConnection::SetLocalDescription(const SessionDescription& answer) {
  return impl_->ApplyAnswer(answer);
}

std::optional<SessionDescription> PeerConnection::LocalDescription() const {
  return impl_->CurrentLocalDescription();
}

bool PeerConnection::WaitForGatheringComplete(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mu);
  // The wait ends on completion, closing or timeout. The lock is held again afterwards, so the
  // second test reads gathering consistently: a connection closed before completion gives false.
  return impl_->gathering_changed.wait_for(lock, timeout, [&] {
    return impl_->gathering == IceGatheringState::kComplete || impl_->closed;
  }) && impl_->gathering == IceGatheringState::kComplete;
}

PeerConnectionState PeerConnection::ConnectionState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->states.connection();
}

IceConnectionState PeerConnection::IceState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->states.ice();
}

IceGatheringState PeerConnection::GatheringState() const {
  std::lock_guard lock(impl_->mu);
  return impl_->gathering;
}

void PeerConnection::OnConnectionStateChange(std::function<void(PeerConnectionState)> handler) {
  impl_->on_connection_state.Set(std::move(handler));
}

void PeerConnection::OnIceConnectionStateChange(std::function<void(IceConnectionState)> handler) {
  impl_->on_ice_state.Set(std::move(handler));
}

void PeerConnection::OnIceGatheringStateChange(std::function<void(IceGatheringState)> handler) {
  impl_->on_gathering_state.Set(std::move(handler));
}

void PeerConnection::OnDataChannel(std::function<void(std::shared_ptr<DataChannelInterface>)> handler) {
  impl_->on_data_channel.Set(std::move(handler));
}

Status PeerConnection::Close() { return impl_->CloseConnection(); }

}  // namespace qv::rtc::webrtc

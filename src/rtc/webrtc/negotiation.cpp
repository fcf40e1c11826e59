// The offer/answer steps of PeerConnection: webrtcbin's promise-based actions run from the
// caller's thread, never from inside one of webrtcbin's signals.
#include "rtc/webrtc/internal/answer_rewrite.h"
#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/internal/mdns_candidates.h"
#include "rtc/webrtc/internal/peer_connection_impl.h"
#include "rtc/webrtc/internal/sender_chains.h"

#include <gst/webrtc/webrtc.h>

namespace qv::rtc::webrtc {
namespace {

using internal::SdpMessagePtr;

// Drops only the reference RunAction got from gst_promise_new. Promises are reference counted, so
// one that another holder still uses outlives this pointer.
struct PromiseUnref {
  void operator()(GstPromise* promise) const { gst_promise_unref(promise); }
};
using PromisePtr = std::unique_ptr<GstPromise, PromiseUnref>;

// Frees the description together with the SDP message inside it, so a message handed to a
// description must not be freed separately.
struct DescriptionFree {
  void operator()(GstWebRTCSessionDescription* d) const { gst_webrtc_session_description_free(d); }
};
using DescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, DescriptionFree>;

// Emits one of webrtcbin's promise actions and waits for its reply.
Result<PromisePtr> RunAction(GstElement* webrtc, const char* action,
                             GstWebRTCSessionDescription* description) {
  // The promise has no change callback, so gst_promise_wait below blocks the calling thread until
  // the promise is replied to, interrupted or expired.
  PromisePtr promise(gst_promise_new());
  g_signal_emit_by_name(webrtc, action, description, promise.get());
  if (gst_promise_wait(promise.get()) != GST_PROMISE_RESULT_REPLIED) {
    return Fail(Sprintf("%s did not complete", action));
  }
  // The reply belongs to the promise, which is why the promise itself is returned: a caller may
  // read the reply only while it holds the promise. A null reply without an error counts as
  // success.
  const GstStructure* reply = gst_promise_get_reply(promise.get());
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    // gst_structure_get gives out a copy of the boxed error, separate from the one in the reply;
    // that copy is what TakeErrorMessage receives.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    return Fail(Sprintf("%s failed: %s", action, internal::TakeErrorMessage(error).c_str()));
  }
  return promise;
}

// Reads only the type and the sdp text of the description, not its parsed attributes or media. A
// change meant for webrtcbin therefore has to be made in the text, as ApplyAnswer does.
Result<DescriptionPtr> ToGstDescription(const SessionDescription& description) {
  SdpMessagePtr message =
      internal::ParseSdpMessage(internal::WithoutMdnsCandidates(description.sdp));
  if (!message) return Fail("invalid SDP: it could not be parsed");
  auto type =
      description.type == SdpType::kOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
  // The new description takes ownership of the message, hence release(); keeping it in the
  // SdpMessagePtr as well would free it twice.
  return DescriptionPtr(gst_webrtc_session_description_new(type, message.release()));
}

}  // namespace

Status PeerConnection::Impl::ApplyOffer(const SessionDescription& offer) {
  std::vector<std::shared_ptr<RtpSender>> to_build;
  {
    std::lock_guard lock(mu);
    if (closed) return Fail("peer connection is closed");
    if (remote_set) return Fail("the remote description is already set");
    to_build = senders;
  }
  if (offer.type != SdpType::kOffer) return Fail("only an offer can be set as remote description");
  QV_ASSIGN_OR_RETURN(DescriptionPtr description, ToGstDescription(offer));

  QV_ASSIGN_OR_RETURN(
      std::vector<std::shared_ptr<internal::MediaChain>> built,
      internal::BuildSenderChains(offer, description->sdp, to_build, engine, pipeline, webrtc));
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return Fail("the media pipeline did not start");
  }
  {
    std::lock_guard lock(mu);
    chains = std::move(built);
    remote_set = true;
  }
  QV_RETURN_IF_ERROR(RunAction(webrtc, "set-remote-description", description.get()));
  return {};
}

Result<SessionDescription> PeerConnection::Impl::MakeAnswer() {
  std::vector<internal::SenderIdentity> identities;
  {
    std::lock_guard lock(mu);
    if (closed) return Fail("peer connection is closed");
    if (!remote_set) return Fail("an answer needs the remote description first");
    for (const std::shared_ptr<RtpSender>& sender : senders) {
      identities.push_back({sender->ssrc(), sender->track()->stream_id(), sender->track()->id()});
    }
  }
  QV_ASSIGN_OR_RETURN(PromisePtr done, RunAction(webrtc, "create-answer", nullptr));
  GstWebRTCSessionDescription* raw = nullptr;
  const GstStructure* reply = gst_promise_get_reply(done.get());
  if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &raw, nullptr);
  if (!raw) return Fail("create-answer gave no answer");
  DescriptionPtr answer(raw);
  std::string text = internal::RewriteAnswer(internal::SdpText(answer->sdp), identities);
  return ParseSessionDescription(SdpType::kAnswer, text);
}

Status PeerConnection::Impl::ApplyAnswer(const SessionDescription& answer) {
  {
    std::lock_guard lock(mu);
    if (closed) return Fail("peer connection is closed");
    if (!remote_set) return Fail("the local description needs the remote description first");
    if (local_set) return Fail("the local description is already set");
  }
  if (answer.type != SdpType::kAnswer)
    return Fail("only an answer can be set as local description");
  SessionDescription own_copy = answer;
  own_copy.sdp = internal::WithMaxMessageSize(answer.sdp, internal::kSendLimit);
  QV_ASSIGN_OR_RETURN(DescriptionPtr description, ToGstDescription(own_copy));
  QV_RETURN_IF_ERROR(RunAction(webrtc, "set-local-description", description.get()));

  std::vector<std::shared_ptr<RtpSender>> bound;
  std::vector<std::shared_ptr<internal::MediaChain>> sinks;
  {
    std::lock_guard lock(mu);
    if (closed) return Fail("peer connection is closed");
    local_set = true;
    bound = senders;
    sinks = chains;
  }
  // webrtcbin blocks its sink pads until now; samples written earlier would only pile up.
  for (size_t i = 0; i < bound.size() && i < sinks.size(); ++i) {
    internal::TrackAccess::Bind(*bound[i]->track(), sinks[i]);
  }
  taps->Hook(webrtc, bound);
  StartLivenessChecks();
  return {};
}

// Asks webrtcbin for the description on each call instead of keeping a copy, which is how later
// candidates get into it. The type is fixed because this side only answers. Text that does not
// parse gives nullopt, just like a description not yet set.
std::optional<SessionDescription> PeerConnection::Impl::CurrentLocalDescription() const {
  GstWebRTCSessionDescription* raw = nullptr;
  g_object_get(webrtc, "local-description", &raw, nullptr);
  if (!raw) return std::nullopt;
  DescriptionPtr description(raw);
  std::string text = internal::SdpText(description->sdp);
  Result<SessionDescription> parsed = ParseSessionDescription(
      SdpType::kAnswer, internal::WithMaxMessageSize(text, internal::kReceiveLimit));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace qv::rtc::webrtc

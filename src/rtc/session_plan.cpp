#include "rtc/session_plan.h"

#include <string>

#include "audio/sample_writer.h"
#include "common/log.h"
#include "rtc/codec_negotiation.h"
#include "rtc/streamer.h"

namespace qv::rtc {
namespace {

// The placeholders the video section may carry when video goes over the data channel: VP8,
// else H.264, whichever the offer carries, so that this set-up works whatever video codecs the
// browser can decode.
const webrtc::CodecCapability kDataChannelPlaceholder{"video/VP8", 90000, 0, ""};
const webrtc::CodecCapability kDataChannelPlaceholderH264{"video/H264", 90000, 0, ""};

webrtc::CodecCapability PlaceholderFor(const webrtc::SessionDescription& offer) {
  if (!webrtc::OfferCarries(offer, webrtc::MediaKind::kVideo, kDataChannelPlaceholder) &&
      webrtc::OfferCarries(offer, webrtc::MediaKind::kVideo, kDataChannelPlaceholderH264)) {
    return kDataChannelPlaceholderH264;
  }
  return kDataChannelPlaceholder;
}

// The data-channel set-up takes its codec from the profile and answers the video section with
// a placeholder; the video-track set-up negotiates the codec from the offer.
Result<NegotiatedCodec> ChooseVideoCodec(const webrtc::SessionDescription& offer,
                                         const encoders::EncoderConfig* config,
                                         const encoders::Service& service, bool dataChannel) {
  if (!dataChannel) return findBestCodec(offer, service);
  const encoders::Codec codec = config->Codec;
  log::Printf("Using DataChannel mode for codec: %d (%s)", codec, encoders::CodecName(codec));
  log::Printf("DataChannel mode: Using dummy VP8 for WebRTC, actual encoding: %d", codec);
  return NegotiatedCodec{PlaceholderFor(offer), codec};
}

// The first video section that says recvonly or sendrecv decides.
std::optional<webrtc::TransceiverDirection> SendDirectionOf(
    const webrtc::SessionDescription& offer) {
  for (const webrtc::MediaDescription& media : offer.media) {
    if (media.media != "video") continue;
    if (media.HasAttribute("recvonly")) return webrtc::TransceiverDirection::kSendOnly;
    if (media.HasAttribute("sendrecv")) return webrtc::TransceiverDirection::kSendRecv;
  }
  return std::nullopt;
}

bool CarriesOpus(const webrtc::SessionDescription& offer) {
  const webrtc::CodecCapability opus{std::string(audio::kAudioTrackMimeType),
                                     audio::kAudioTrackClockRate, audio::kAudioTrackChannels, ""};
  return webrtc::OfferCarries(offer, webrtc::MediaKind::kAudio, opus);
}

}  // namespace

Result<SessionPlan> PlanSession(const webrtc::SessionDescription& offer,
                                const encoders::EncoderConfig* config,
                                const encoders::Service& service) {
  SessionPlan plan;
  plan.dataChannel = config && StreamingModeOf(config->Codec) == DataChannelMode;
  QV_ASSIGN_OR_RETURN(NegotiatedCodec negotiated,
                      ChooseVideoCodec(offer, config, service, plan.dataChannel));
  plan.videoTrack = {std::move(negotiated.capability), kVideoPayloadType};
  plan.videoCodec = negotiated.codec;
  plan.sendDirection = SendDirectionOf(offer);
  plan.audio = CarriesOpus(offer);
  return plan;
}

}  // namespace qv::rtc

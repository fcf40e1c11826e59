// The offer path that needs no live peer: the input is the browser's SDP offer, parsed, planned
// as a session (the video-track set-up with and without VP8 on the agent's side and without a
// profile, and the data-channel set-up), searched for each kind's section and payload type as
// the tracks are answered, and run through every text rewrite the answer gets (mDNS candidates
// out, feedback and msid lines, the message size, the DTLS role).
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "encoders/encoder.h"
#include "encoders/profile.h"
#include "encoders/service.h"
#include "rtc/internal/setup_attribute.h"
#include "rtc/session_plan.h"
#include "rtc/webrtc/internal/answer_rewrite.h"
#include "rtc/webrtc/internal/codec_match.h"
#include "rtc/webrtc/internal/mdns_candidates.h"

namespace {

namespace webrtc = qv::rtc::webrtc;
namespace encoders = qv::encoders;

// Says which codecs it supports and makes no encoders: negotiation only asks.
class SupportOnly final : public encoders::Service {
 public:
  explicit SupportOnly(std::set<encoders::Codec> codecs) : codecs_(std::move(codecs)) {}
  qv::Result<std::unique_ptr<encoders::Encoder>> NewEncoder(encoders::Codec, encoders::Point,
                                                             int) const override {
    return qv::Fail("no encoders here");
  }
  qv::Result<std::unique_ptr<encoders::Encoder>> NewEncoderWithConfig(
      encoders::Codec, encoders::Point, int, encoders::EncoderConfig*) const override {
    return qv::Fail("no encoders here");
  }
  bool Supports(encoders::Codec codec) const override { return codecs_.contains(codec); }

 private:
  const std::set<encoders::Codec> codecs_;
};

const std::vector<std::pair<webrtc::MediaKind, webrtc::CodecParameters>>& Registered() {
  static const std::vector<std::pair<webrtc::MediaKind, webrtc::CodecParameters>> codecs = {
      {webrtc::MediaKind::kVideo, {{"video/H264", 90000, 0, ""}, 96}},
      {webrtc::MediaKind::kVideo, {{"video/VP8", 90000, 0, ""}, 96}},
      {webrtc::MediaKind::kAudio, {{"audio/opus", 48000, 2, "minptime=10;useinbandfec=1"}, 111}},
  };
  return codecs;
}

void MatchTracks(const webrtc::SessionDescription& offer) {
  for (const auto& [kind, codec] : Registered()) {
    (void)webrtc::OfferCarries(offer, kind, codec.capability);
    for (size_t nth = 0; nth < 2; ++nth) {
      std::optional<size_t> section = webrtc::internal::FindSection(offer, kind, nth);
      if (!section) break;
      (void)webrtc::internal::ChooseOfferedCodec(offer.media[*section], codec);
    }
  }
}

void Rewrite(std::string_view text) {
  const std::vector<webrtc::internal::SenderIdentity> senders = {
      {0x1234, "stream", "video-track"}, {0x5678, "stream", "audio-track"}};
  std::string answer = webrtc::internal::WithoutMdnsCandidates(text);
  answer = webrtc::internal::RewriteAnswer(answer, senders);
  answer = webrtc::internal::WithMaxMessageSize(answer, webrtc::internal::kSendLimit);
  (void)qv::rtc::internal::WithActiveSetup(std::move(answer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Rewrite(text);
  auto offer = webrtc::ParseSessionDescription(webrtc::SdpType::kOffer, text);
  if (!offer) return 0;
  static const SupportOnly h264({encoders::kCodecH264});
  static const SupportOnly h264_vp8({encoders::kCodecH264, encoders::kCodecVP8});
  static const encoders::EncoderConfig video = encoders::GetProfileConfig("video");
  static const encoders::EncoderConfig office = encoders::GetProfileConfig("office");
  (void)qv::rtc::PlanSession(*offer, nullptr, h264);
  (void)qv::rtc::PlanSession(*offer, &video, h264_vp8);
  (void)qv::rtc::PlanSession(*offer, &office, h264);
  MatchTracks(*offer);
  return 0;
}

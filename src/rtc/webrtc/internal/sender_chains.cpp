#include "rtc/webrtc/internal/sender_chains.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "rtc/webrtc/internal/codec_match.h"
#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/internal/playout_delay.h"

namespace qv::rtc::webrtc::internal {
namespace {

std::string Upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The offer's caps for the payload type, with our SSRC (without it webrtcbin writes no a=ssrc
// lines and the browser shows no video), without the feedback the agent does not act on, and
// without the offer's profile: the caps must stay compatible with what the payloader derives
// from the stream's own parameter sets (a baseline offer against x264's constrained baseline
// stream fails negotiation silently, and no packet is ever sent). webrtcbin answers with the
// header extensions these caps name: only the playout delay, which the payloader writes, and
// only when the offer lists it (playout_delay_id not 0).
CapsPtr VideoPreferences(const GstSDPMedia* media, uint8_t payload_type, uint32_t ssrc,
                         uint8_t playout_delay_id) {
  CapsPtr caps(gst_sdp_media_get_caps_from_media(media, payload_type));
  if (!caps || gst_caps_is_empty(caps.get())) return nullptr;
  GstStructure* s = gst_caps_get_structure(caps.get(), 0);
  gst_structure_set_name(s, "application/x-rtp");
  gst_structure_remove_fields(s, "rtcp-fb-nack", "rtcp-fb-goog-remb", "rtcp-fb-transport-cc",
                              "profile-level-id", "profile", "level", nullptr);
  gst_structure_set(s, "ssrc", G_TYPE_UINT, ssrc, nullptr);
  if (playout_delay_id != 0) {
    std::string field = Sprintf("extmap-%u", playout_delay_id);
    gst_structure_set(s, field.c_str(), G_TYPE_STRING, std::string(kPlayoutDelayUri).c_str(),
                      nullptr);
  }
  return caps;
}

// What the sender's chain is built with, from the offer's section for its track.
Result<ChainParams> ParamsFor(const RtpSender& sender, const SessionDescription& offer,
                              size_t section, const GstSDPMessage* gst_offer,
                              const MediaEngine& engine) {
  const SampleTrack& track = *sender.track();
  const CodecParameters* registered = engine.Find(track.capability(), track.kind());
  QV_ASSIGN_OR_RETURN(const OfferedCodec codec,
                      ChooseOfferedCodec(offer.media[section], *registered));
  ChainParams params{
      .kind = track.kind(),
      .encoding_name = Upper(EncodingName(track.capability().mime_type)),
      .clock_rate = codec.clock_rate,
      .channels = codec.channels,
      .payload_type = codec.payload_type,
      .ssrc = sender.ssrc(),
      .stream_id = track.stream_id(),
      .direction = sender.direction(),
      .codec_preferences = nullptr,
      .playout_delay_id = 0,
  };
  if (track.kind() == MediaKind::kVideo) {
    const GstSDPMedia* media = gst_sdp_message_get_media(gst_offer, static_cast<guint>(section));
    params.playout_delay_id = PlayoutDelayExtensionId(offer.media[section]).value_or(0);
    params.codec_preferences =
        VideoPreferences(media, codec.payload_type, sender.ssrc(), params.playout_delay_id);
  }
  return params;
}

}  // namespace

Result<std::vector<std::shared_ptr<MediaChain>>> BuildSenderChains(
    const SessionDescription& offer, const GstSDPMessage* gst_offer,
    const std::vector<std::shared_ptr<RtpSender>>& senders, const MediaEngine& engine,
    GstElement* pipeline, GstElement* webrtc) {
  std::vector<std::shared_ptr<MediaChain>> built;
  size_t nth[2] = {0, 0};
  for (const std::shared_ptr<RtpSender>& sender : senders) {
    const SampleTrack& track = *sender->track();
    std::optional<size_t> section =
        FindSection(offer, track.kind(), nth[static_cast<int>(track.kind())]++);
    if (!section) {
      return Fail(Sprintf("the offer has no %s section for track %s", Name(track.kind()),
                          track.id().c_str()));
    }
    QV_ASSIGN_OR_RETURN(ChainParams params, ParamsFor(*sender, offer, *section, gst_offer, engine));
    QV_ASSIGN_OR_RETURN(std::shared_ptr<MediaChain> chain,
                        MediaChain::Create(GST_BIN(pipeline), webrtc, std::move(params)));
    built.push_back(std::move(chain));
  }
  return built;
}

}  // namespace qv::rtc::webrtc::internal

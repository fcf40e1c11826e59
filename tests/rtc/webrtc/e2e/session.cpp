#include "rtc/webrtc/e2e/session.h"

namespace qv::rtc::webrtc::e2e {
namespace {

// Used both to register with the engine and to create the tracks, so the two sides agree on the
// codec.
const CodecCapability kH264{"video/H264", 90000, 0, ""};
const CodecCapability kOpus{"audio/opus", 48000, 2, "minptime=10;useinbandfec=1"};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, since an empty string is found at
  // every position.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Session::Session(SessionOptions options) : options_(options) {
  journal_ = {{"states", nlohmann::json::array()},    {"ice", nlohmann::json::array()},
              {"gathering", nlohmann::json::array()}, {"feedback", nlohmann::json::array()},
              {"messages", nlohmann::json::array()},  {"channel", nlohmann::json::array()},
              {"reports", nlohmann::json::array()}};
}

Session::~Session() {
  // The connection goes first because its callbacks use media_, the journal and the mutex. Left to
  // member destruction, journal_ and mu_ would be gone before pc_.
  if (pc_) (void)pc_->Close();
  pc_.reset();
  media_.reset();
}

// Appends the value with its age in milliseconds since the session was made. It locks mu_, which
// is not recursive, so it must not be called with mu_ held. The time is taken before the lock, so
// entries from two threads can be slightly out of order.
void Session::Note(const std::string& list, nlohmann::json value) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start_)
                .count();
  std::lock_guard lock(mu_);
  journal_[list].push_back({{"what", std::move(value)}, {"ms", ms}});
}

Result<std::string> Session::Answer(const std::string& offer_text) {
  QV_ASSIGN_OR_RETURN(const SessionDescription offer,
                      ParseSessionDescription(SdpType::kOffer, offer_text));
  MediaEngine engine;
  QV_RETURN_IF_ERROR(engine.RegisterCodec({kH264, 96}, MediaKind::kVideo));
  QV_RETURN_IF_ERROR(engine.RegisterCodec({kOpus, 111}, MediaKind::kAudio));
  QV_ASSIGN_OR_RETURN(pc_,
                      PeerConnection::Create(std::move(engine),
                                             {.ice_servers = {}, .liveness = options_.liveness}));
  pc_->OnConnectionStateChange([this](PeerConnectionState s) { OnConnectionState(s); });
  pc_->OnIceConnectionStateChange([this](IceConnectionState s) { Note("ice", Name(s)); });
  pc_->OnIceGatheringStateChange([this](IceGatheringState s) { Note("gathering", Name(s)); });
  pc_->OnDataChannel(
      [this](std::shared_ptr<DataChannelInterface> c) { OnDataChannel(std::move(c)); });
  QV_RETURN_IF_ERROR(AddTracks(offer));

  QV_RETURN_IF_ERROR(pc_->SetRemoteDescription(offer));
  QV_ASSIGN_OR_RETURN(const SessionDescription answer, pc_->CreateAnswer());
  QV_RETURN_IF_ERROR(pc_->SetLocalDescription(answer));
  bool complete = pc_->WaitForGatheringComplete(std::chrono::seconds(2));
  Note("gathering", complete ? "waited: complete" : "waited: timeout");
  std::optional<SessionDescription> local = pc_->LocalDescription();
  if (!local) return Fail("no local description");
  return ReplaceAll(local->sdp, "a=setup:actpass", "a=setup:active");
}

Status Session::AddTracks(const SessionDescription& offer) {
  auto video = SampleTrack::Create(kH264, NewUuidV4(), "remote-screen");
  auto audio = SampleTrack::Create(kOpus, "audio", "remote-audio");
  if (!video || !audio) return Fail("cannot make the tracks");
  media_ = std::make_unique<SyntheticMedia>(*video, *audio, options_.width, options_.height,
                                            options_.withhold_first_key_frame);
  bool receive_only = false;
  for (const MediaDescription& media : offer.media) {
    if (media.media != "video") continue;
    if (media.HasAttribute("recvonly") || media.HasAttribute("sendrecv")) {
      receive_only = media.HasAttribute("recvonly");
      break;
    }
  }
  for (const std::shared_ptr<SampleTrack>& track : {*video, *audio}) {
    QV_ASSIGN_OR_RETURN(std::shared_ptr<RtpSender> sender,
                        receive_only
                            ? pc_->AddTransceiverFromTrack(track, TransceiverDirection::kSendOnly)
                            : pc_->AddTrack(track));
    if (track->kind() != MediaKind::kVideo) continue;
    sender->OnRtcpFeedback([this](RtcpFeedbackKind kind) {
      Note("feedback", kind == RtcpFeedbackKind::kPictureLoss ? "pli" : "fir");
      media_->RequestKeyFrame();
    });
    sender->OnReceiverReport([this](const ReceiverReport& report) {
      Note("reports", {{"lost", report.fractionLost}, {"octetsSent", report.octetsSent}});
    });
  }
  return {};
}

void Session::OnConnectionState(PeerConnectionState state) {
  Note("states", Name(state));
  // Connected can be reported again after an interruption; Start ignores the repeated call.
  if (state == PeerConnectionState::kConnected) media_->Start();
}

void Session::OnDataChannel(std::shared_ptr<DataChannelInterface> channel) {
  {
    std::lock_guard lock(mu_);
    channel_ = channel;
  }
  Note("channel", "label " + channel->Label());
  DataChannelInterface* raw = channel.get();
  raw->OnOpen([this, raw] {
    Note("channel", Sprintf("open, max message size %llu",
                            static_cast<unsigned long long>(raw->MaxMessageSize())));
    (void)raw->SendText("hello from agent");
    std::vector<uint8_t> binary(16, 0x11);
    (void)raw->Send(binary);
  });
  raw->OnMessage([this, raw](const DataChannelMessage& message) {
    if (!message.is_string) {
      Note("messages", Sprintf("binary %zu", message.data.size()));
      (void)raw->SendText(Sprintf("binary:%zu", message.data.size()));
      return;
    }
    std::string text(message.text());
    Note("messages", text);
    Status echoed = raw->SendText("echo:" + text);
    if (!echoed) Note("channel", "echo failed: " + echoed.error().message());
  });
  raw->OnError([this](const Error& error) { Note("channel", "error " + error.message()); });
  raw->OnClose([this] { Note("channel", "close"); });
}

Status Session::SendText(const std::string& text) {
  std::shared_ptr<DataChannelInterface> channel;
  {
    std::lock_guard lock(mu_);
    channel = channel_;
  }
  if (!channel) return Fail("no data channel");
  return channel->SendText(text);
}

Status Session::SendPatterned(const std::vector<size_t>& sizes) {
  std::shared_ptr<DataChannelInterface> channel;
  {
    std::lock_guard lock(mu_);
    channel = channel_;
  }
  if (!channel) return Fail("no data channel");
  for (size_t index = 0; index < sizes.size(); ++index) {
    if (sizes[index] < 8) return Fail(Sprintf("message %zu is shorter than its header", index));
    std::vector<uint8_t> message(sizes[index]);
    for (size_t k = 8; k < message.size(); ++k) message[k] = static_cast<uint8_t>(k * 7 + index);
    auto put = [&](size_t at, uint64_t value, size_t width) {
      for (size_t i = 0; i < width; ++i) message[at + i] = value >> 8 * (width - 1 - i) & 0xFF;
    };
    put(0, kPatternFrame, 4);
    put(4, index, 2);
    put(6, sizes.size(), 2);
    if (Status sent = channel->Send(message); !sent) {
      return Fail(Sprintf("message %zu of %zu bytes: %s", index, message.size(),
                          sent.error().message().c_str()));
    }
  }
  return {};
}

nlohmann::json Session::Journal() {
  nlohmann::json copy;
  {
    std::lock_guard lock(mu_);
    copy = journal_;
    if (channel_) {
      copy["channelState"] = Name(channel_->ReadyState());
      copy["bufferedAmount"] = channel_->BufferedAmount();
    }
  }
  // The counters are atomic, so they are read without mu_ while the media threads run. These keys
  // are missing until Answer has made the media.
  if (media_) {
    copy["videoFrames"] = media_->counters().video_frames.load();
    copy["keyFrames"] = media_->counters().key_frames.load();
    copy["audioPackets"] = media_->counters().audio_packets.load();
    copy["writeErrors"] = media_->counters().write_errors.load();
  }
  if (pc_) copy["connectionState"] = Name(pc_->ConnectionState());
  // Counted from the same start as each entry's "ms", so the difference is the entry's age.
  copy["nowMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count();
  return copy;
}

}  // namespace qv::rtc::webrtc::e2e

// The signaling server's messages to the agent: after a one-byte prefix, each line of the input
// is the text of one WebSocket message, decoded as the client's read loop decodes it and handed
// to the session controller's dispatch, which makes connections of a recording service and sends
// its replies over a recording link. The prefix's bits say whether the link is up, whether the
// service refuses to make connections and whether a connection refuses its offer.
//
// Checks: a decoded message survives the client's framing unchanged; every offer with a string
// SDP gets exactly one reply when the link is up, and none otherwise; every reply is an answer
// that survives the framing; no session id that the desk could not have made reaches a
// connection; the process is never asked to end.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/session_controller.h"
#include "shmem/section.h"
#include "signaling/messages.h"
#include "support/input.h"

namespace {

using nlohmann::json;

void Require(bool holds) {
  if (!holds) std::abort();
}

bool SurvivesFraming(const json& message) {
  auto decoded = qv::signaling::DecodeMessage(qv::signaling::EncodeMessage(message));
  return decoded && *decoded == message;
}

class RecordingConnection final : public qv::rtc::RemoteScreenConnection {
 public:
  explicit RecordingConnection(bool refuse_offer) : refuse_offer_(refuse_offer) {}
  qv::Status Close() override { return {}; }
  qv::Result<std::string> ProcessOffer(const std::string& offer) override {
    if (refuse_offer_) return qv::Fail("cannot parse the offer");
    return "answer to " + std::to_string(offer.size()) + " bytes";
  }
  void SetOnConnectionLost(std::function<void()>) override {}
  void SetSessionID(const std::string& id) override {
    Require(qv::shmem::ValidateSessionId(id).has_value());
  }
  bool Ended() override { return false; }

 private:
  const bool refuse_offer_;
};

class RecordingService final : public qv::rtc::Service {
 public:
  RecordingService(bool refuse, bool refuse_offers)
      : refuse_(refuse), refuse_offers_(refuse_offers) {}
  qv::Result<std::unique_ptr<qv::rtc::RemoteScreenConnection>>
  CreateRemoteScreenConnectionWithProfile(int, int, const std::string&) override {
    if (refuse_) return qv::Fail("no screens");
    return std::make_unique<RecordingConnection>(refuse_offers_);
  }

 private:
  const bool refuse_;
  const bool refuse_offers_;
};

class RecordingLink final : public qv::signaling::Link {
 public:
  explicit RecordingLink(bool up) : up_(up) {}
  qv::Status Connect() override { return qv::Fail("no server"); }
  bool IsConnected() const override { return up_; }
  qv::Status Send(const json& message) override {
    Require(up_);
    std::lock_guard lock(mu_);
    sent_.push_back(message);
    return {};
  }
  // Only once the controller that sends has gone.
  const std::vector<json>& Sent() const { return sent_; }

 private:
  const bool up_;
  std::mutex mu_;
  std::vector<json> sent_;
};

bool IsOfferWithSdp(const json& message) {
  auto type = message.find("type");
  auto sdp = message.find("sdp");
  return type != message.end() && *type == "webrtc-offer" && sdp != message.end() &&
         sdp->is_string();
}

bool IsAnswer(const json& reply) {
  auto sdp = reply.find("sdp");
  return reply.value("type", json()) == "webrtc-answer" &&
         reply.value("agent_id", json()) == "fuzz-agent" && sdp != reply.end() &&
         sdp->is_string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::Input input(data, size);
  const auto bits = input.Take<uint8_t>();
  RecordingService service((bits & 2) != 0, (bits & 4) != 0);
  RecordingLink link((bits & 1) != 0);
  size_t offers = 0;
  {
    qv::app::SessionController controller(
        {.profile = "video",
         .fps = 30,
         .session_id = "fuzz",
         .agent_id = "fuzz-agent",
         .answer_attempts = 1,
         .answer_interval = std::chrono::milliseconds(0),
         .exit_process = [](int) { std::abort(); }},
        service, link);
    while (!input.empty()) {
      auto message = qv::signaling::DecodeMessage(input.TakeLine());
      if (!message) continue;
      Require(message->is_object() && SurvivesFraming(*message));
      if (IsOfferWithSdp(*message)) ++offers;
      controller.handleSignalingMessage(*message);
    }
  }
  Require(link.Sent().size() == (link.IsConnected() ? offers : 0));
  for (const json& reply : link.Sent()) Require(IsAnswer(reply) && SurvivesFraming(reply));
  return 0;
}

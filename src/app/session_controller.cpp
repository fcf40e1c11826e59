#include "app/session_controller.h"

#include "api/session_request.h"
#include "common/log.h"
#include "shmem/section.h"

namespace qv::app {
namespace {

// A missing member and one that is not a string both give "", so a malformed message cannot make
// the JSON library throw a type error here.
std::string StringMember(const nlohmann::json& message, const char* key) {
  auto member = message.find(key);
  return member != message.end() && member->is_string() ? member->get<std::string>() : "";
}

// "[type sdp session_id]": the members' keys as a list.
std::string KeyList(const nlohmann::json& message) {
  // Only the keys are listed, which keeps the SDP text and a session id that is not yet checked
  // out of the log line.
  std::string keys;
  for (const auto& [key, value] : message.items()) keys += (keys.empty() ? "" : " ") + key;
  return "[" + keys + "]";
}

// An empty id passes because it means that the offer named none; handleOffer then falls back to
// the agent's own id.
Status ValidSessionId(const std::string& session_id) {
  return session_id.empty() ? Status() : shmem::ValidateSessionId(session_id);
}

}  // namespace

SessionController::SessionController(SessionControllerConfig config, rtc::Service& service,
                                     signaling::Link& signaling)
    : config_(std::move(config)), service_(service), signaling_(signaling) {}

Status SessionController::handleOffer(const std::string& offer, const std::string& session_id,
                                      const std::string& offer_id) {
  // The offer's id names the session's audio section and reaches the log; one the desk could
  // not have made, or another session's, is refused before anything is made of it.
  if (auto valid = api::CheckSessionId(session_id, config_.session_id); !valid) {
    log::Printf("✗ Invalid session ID in offer: %s", valid.error().message().c_str());
    return valid;
  }
  log::Printf("✓ Creating connection - Profile: %s, FPS: %lld", config_.profile.c_str(),
              static_cast<long long>(config_.fps));
  auto made = service_.CreateRemoteScreenConnectionWithProfile(0, static_cast<int>(config_.fps),
                                                               config_.profile);
  if (!made) {
    log::Printf("✗ Failed to create connection: %s", made.error().message().c_str());
    return std::unexpected(made.error());
  }
  rtc::RemoteScreenConnection& connection = **made;
  const std::string& audio_session = session_id.empty() ? config_.session_id : session_id;
  connection.SetSessionID(audio_session);
  log::Printf("✓ Session ID set for audio: %s", audio_session.c_str());
  held_.Keep(std::move(made).value());
  MakeCurrent(connection);

  log::Printf("DEBUG: Calling conn.SetOnConnectionLost from main...");
  connection.SetOnConnectionLost([this, lost = &connection] { OnConnectionLost(lost); });
  auto answer = connection.ProcessOffer(offer);
  if (!answer) {
    log::Printf("✗ Failed to process offer: %s", answer.error().message().c_str());
    return std::unexpected(answer.error());
  }
  tasks_.Start([this, message = AnswerMessage(*answer, session_id, offer_id)](std::stop_token stop) {
    SendAnswerWhenConnected(message, stop);
  });
  log::Printf("✓ WebRTC answer generated and queued for sending.");
  log::Printf("✓ P2P connection establishing...");
  log::Printf("💡 Waiting for ICE connection...");
  return {};
}

void SessionController::MakeCurrent(rtc::RemoteScreenConnection& connection) {
  std::lock_guard lock(connectionMu_);
  current_ = &connection;
}

// If connection A is replaced by B, a later loss of A is only logged, while a loss of B ends the
// process with status 0.
void SessionController::OnConnectionLost(const rtc::RemoteScreenConnection* connection) {
  std::unique_lock lock(connectionMu_);
  if (current_ == connection) {
    log::Printf(
        "🛑 Current connection failed permanently. Exiting process so Agent can "
        "restart it.");
    // The lock stays held: no newer offer may take the slot while the process ends.
    config_.exit_process(0);
    // Reached only when exit_process is set to a function that returns.
    return;
  }
  log::Printf("⚠️ Old connection failed, but a new one is active. Ignoring exit request.");
}

nlohmann::json SessionController::AnswerMessage(const std::string& sdp,
                                                const std::string& session_id,
                                                const std::string& offer_id) const {
  nlohmann::json message = {
      {"type", "webrtc-answer"}, {"agent_id", config_.agent_id}, {"sdp", sdp}};
  if (!session_id.empty()) message["session_id"] = session_id;
  if (!offer_id.empty()) message["offer_id"] = offer_id;
  return message;
}

void SessionController::SendAnswerWhenConnected(const nlohmann::json& answer,
                                                std::stop_token stop) {
  // The link is tested before each sleep, so an answer goes out at once when signaling is already
  // up. With the defaults, 600 tries 100 ms apart give up after about 60 seconds.
  for (int attempt = 0; attempt < config_.answer_attempts; ++attempt) {
    if (signaling_.IsConnected()) {
      (void)signaling_.Send(answer);
      log::Printf("✓ WebRTC answer sent via Signaling!");
      return;
    }
    if (!internal::TaskGroup::SleepFor(stop, config_.answer_interval)) return;
  }
  log::Printf("❌ Timed out waiting for signaling connection to send answer.");
}

void SessionController::ReplyWithFailure(const Error& error, const std::string& session_id,
                                         const std::string& offer_id) {
  if (!signaling_.IsConnected()) return;
  (void)signaling_.Send(AnswerMessage("ERROR: " + error.message(), session_id, offer_id));
}

void SessionController::handleSignalingMessage(const nlohmann::json& message) {
  std::string type = StringMember(message, "type");
  log::Printf("← Signaling: %s (full message keys: %s)", type.c_str(), KeyList(message).c_str());
  if (type == "ice-candidate") {
    log::Printf("✓ Received ICE candidate");
  } else if (type == "request-session") {
    log::Printf("✓ Session requested");
    log::Printf("💡 Waiting for browser to send offer...");
  } else if (type == "webrtc-offer") {
    auto sdp = message.find("sdp");
    if (sdp == message.end() || !sdp->is_string()) {
      log::Printf("✗ Invalid SDP in offer");
      return;
    }
    std::string session_id = StringMember(message, "session_id");
    log::Printf("✓ Received WebRTC offer, creating answer...");
    if (!session_id.empty()) {
      bool printable = ValidSessionId(session_id).has_value();
      log::Printf("  Session ID: %s", printable ? session_id.c_str() : "(invalid, not shown)");
    }
    std::string offer_id = StringMember(message, "offer_id");
    if (auto answered = handleOffer(sdp->get<std::string>(), session_id, offer_id); !answered) {
      ReplyWithFailure(answered.error(), session_id, offer_id);
    }
  }
}

void SessionController::StartInitialOffer(std::string offer) {
  // The result can be dropped because handleOffer logs each of its failures itself, and there is
  // no signaling request to reply to.
  tasks_.Start([this, offer = std::move(offer)](std::stop_token) {
    (void)handleOffer(offer, config_.session_id);
  });
}

void SessionController::StartSignalingConnection() {
  // An offer handled before the link is up is not lost, since its answer task keeps polling
  // IsConnected meanwhile.
  tasks_.Start([this](std::stop_token) {
    log::Printf("Connecting to signaling server (Async)...");
    if (auto connected = signaling_.Connect(); !connected) {
      log::Printf("⚠️  Failed to connect to signaling server: %s",
                  connected.error().message().c_str());
      log::Printf("⚠️  Continuing without signaling...");
    }
  });
}

}  // namespace qv::app

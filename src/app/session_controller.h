// The session controller ties the signaling link to WebRTC connections: it reads the messages
// the signaling client delivers, turns each offer (and the offer file's) into a connection of
// the remote screen service, sends the answer back over signaling, and keeps track of the
// current connection, so that the process ends when that one is lost for good and the parent
// starts a fresh agent.
//
// Thread-safety: handleOffer and handleSignalingMessage may run on several threads at once.
// Connections made here live until the controller is destroyed or, once ended, until the next
// offer; they are never destroyed on one of their own threads.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/internal/task_group.h"
#include "common/error.h"
#include "rtc/connection.h"
#include "rtc/held_connections.h"
#include "signaling/link.h"

namespace qv::app {

struct SessionControllerConfig {
  std::string profile;
  int64_t fps = 0;
  std::string session_id;  // the agent's, for offers that name none
  std::string agent_id;
  // An answer waits this long, in these steps, for the signaling link to be up.
  int answer_attempts = 600;
  std::chrono::milliseconds answer_interval{100};
  std::function<void(int status)> exit_process = [](int status) { std::_Exit(status); };
};

class SessionController {
 public:
  SessionController(SessionControllerConfig config, rtc::Service& service,
                    signaling::Link& signaling);
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // Answers one offer; the answer is sent by a task of its own once signaling is up. offer_id,
  // when not empty, is the signaling server's name for the offer, which the answer carries
  // back so that the server hands it to the viewer who made the offer.
  [[nodiscard]] Status handleOffer(const std::string& offer, const std::string& session_id,
                                   const std::string& offer_id = "");
  // The signaling client's message callback.
  void handleSignalingMessage(const nlohmann::json& message);

  // The offer file's offer, answered on a task of its own with the agent's session id.
  void StartInitialOffer(std::string offer);
  // Connects the signaling link on a task of its own; without it the agent goes on without
  // signaling.
  void StartSignalingConnection();

 private:
  void MakeCurrent(rtc::RemoteScreenConnection& connection);
  void OnConnectionLost(const rtc::RemoteScreenConnection* connection);
  void SendAnswerWhenConnected(const nlohmann::json& answer, std::stop_token stop);
  void ReplyWithFailure(const Error& error, const std::string& session_id,
                        const std::string& offer_id);
  nlohmann::json AnswerMessage(const std::string& sdp, const std::string& session_id,
                               const std::string& offer_id) const;

  const SessionControllerConfig config_;
  rtc::Service& service_;
  signaling::Link& signaling_;

  // Guards only current_, which is compared by identity and never dereferenced.
  std::mutex connectionMu_;
  const rtc::RemoteScreenConnection* current_ = nullptr;

  // Declared last: tasks end before the connections and the rest go.
  rtc::HeldConnections held_;
  internal::TaskGroup tasks_;
};

}  // namespace qv::app

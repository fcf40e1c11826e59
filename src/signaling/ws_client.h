// The agent's client of the signaling server: one WebSocket connection over TLS 1.3 (or plain
// "ws" to a loopback host only), identified in the URL, in a header and in a register message;
// the token rides in the header and the register message, never in the URL. It answers the server's
// pings and hands every decoded message to one callback, on its read thread. It never
// reconnects: a lost connection ends the process, so that the parent starts a fresh agent.
//
// Thread-safety: Connect once, from one thread; SetOnMessage and SetClientType before Connect.
// IsConnected, Send and Close are safe from any thread; every write takes the write lock.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/error.h"
#include "signaling/internal/transport.h"
#include "signaling/link.h"

namespace qv::signaling {

// Ends the process with the status; tests pass a recorder instead.
using ProcessExit = std::function<void(int status)>;
void ExitProcess(int status);

// Opens the WebSocket connection; tests wrap the real one to see or hold its writes.
using Dialer =
    std::function<std::expected<std::unique_ptr<internal::Transport>, internal::DialFailure>(
        const internal::DialRequest&)>;

class WSClient final : public Link {
 public:
  using MessageHandler = std::function<void(const nlohmann::json& message)>;

  WSClient(std::string serverURL, std::string agentID, std::string token, std::string clientType,
           ProcessExit exitProcess = ExitProcess, Dialer dial = internal::Dial);
  ~WSClient() override;
  WSClient(const WSClient&) = delete;
  WSClient& operator=(const WSClient&) = delete;

  // Dials, registers and starts the read loop. A server that refuses the opening handshake
  // with 401 ends the process with status 1.
  [[nodiscard]] Status Connect() override;
  // True once the register message is written: nothing may reach the server before it.
  bool IsConnected() const override;
  [[nodiscard]] Status Send(const nlohmann::json& message) override;

  void SetOnMessage(MessageHandler handler);
  void SetClientType(std::string clientType);
  // Ends the connection without ending the process; the read loop stops.
  void Close();
  // Until the read loop has ended; at once when it never started.
  void Wait();

 private:
  void readMessages();
  void HandleMessage(const std::string& text);
  void RefuseHandshake(const Error& error, int status);
  Status Write(const nlohmann::json& message);

  const std::string serverURL_;
  const std::string agentID_;
  const std::string token_;
  std::string clientType_;
  MessageHandler onMessage_;
  const ProcessExit exitProcess_;
  const Dialer dial_;

  // Written once by Connect before `connected_` is set; read by others only after they saw it.
  std::unique_ptr<internal::Transport> conn_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> closing_{false};
  std::mutex writeMu_;  // one writer at a time on the connection

  std::promise<void> done_;
  std::shared_future<void> doneSignal_ = done_.get_future().share();
  std::thread reader_;
};

}  // namespace qv::signaling

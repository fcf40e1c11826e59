#include "signaling/ws_client.h"

#include <cstdlib>
#include <ctime>

#include "common/go_value.h"
#include "common/log.h"
#include "signaling/internal/transport.h"
#include "signaling/internal/websocket_url.h"
#include "signaling/messages.h"

namespace qv::signaling {
namespace {

constexpr const char* kUserAgent = "QuorVex-Agent/1.0";
constexpr int kUnauthorized = 401;

bool IsPing(const nlohmann::json& message) {
  auto type = message.find("type");
  return type != message.end() && type->is_string() &&
         type->get_ref<const std::string&>() == "ping";
}

}  // namespace

// _Exit skips static destructors and atexit handlers, which could otherwise tear down objects that
// other threads still use: the read thread may be the caller.
void ExitProcess(int status) { std::_Exit(status); }

WSClient::WSClient(std::string serverURL, std::string agentID, std::string token,
                   std::string clientType, ProcessExit exitProcess, Dialer dial)
    : serverURL_(std::move(serverURL)),
      agentID_(std::move(agentID)),
      token_(std::move(token)),
      clientType_(std::move(clientType)),
      exitProcess_(std::move(exitProcess)),
      dial_(std::move(dial)) {}

WSClient::~WSClient() {
  Close();
  if (reader_.joinable()) reader_.join();
}

void WSClient::SetOnMessage(MessageHandler handler) { onMessage_ = std::move(handler); }

void WSClient::SetClientType(std::string type) { clientType_ = std::move(type); }

bool WSClient::IsConnected() const { return connected_.load(std::memory_order_acquire); }

Status WSClient::Connect() {
  const std::string connectURL = ConnectURL(serverURL_, agentID_, clientType_);
  log::Printf("Connecting to signaling server: %s", connectURL.c_str());
  QV_ASSIGN_OR_RETURN(auto url, internal::ParseWebSocketURL(connectURL));
  // The token would cross the network in clear, for anyone on the way to take.
  if (!url.tls && !internal::IsLoopbackHost(url.host)) {
    return Fail(
        Sprintf("refusing plain ws:// to %s, which is not loopback: use wss://", url.host.c_str()));
  }
  internal::DialRequest request{.url = url, .headers = {{"User-Agent", kUserAgent}}};
  if (!token_.empty()) request.headers.emplace_back("Authorization", "Bearer " + token_);

  auto dialled = dial_(request);
  if (!dialled) {
    if (dialled.error().http_status != 0) {
      RefuseHandshake(dialled.error().error, dialled.error().http_status);
    }
    return std::unexpected(dialled.error().error);
  }
  conn_ = std::move(dialled).value();
  log::Printf("✓ Connected to signaling server (TLS 1.3)");

  std::string hostName = HostNameForRegister();
  std::string os = OsNameForRegister();
  // Only now may others send: an answer written before "register" would reach a server that
  // does not know this agent yet.
  QV_RETURN_IF_ERROR(Write(RegisterMessage(agentID_, hostName, os, token_)));
  connected_.store(true, std::memory_order_release);
  log::Printf("✓ Registered with signaling server (Hostname: %s, OS: %s)", hostName.c_str(),
              os.c_str());
  reader_ = std::thread([this] { readMessages(); });
  return {};
}

void WSClient::RefuseHandshake(const Error& error, int status) {
  log::Printf("WebSocket handshake failed: %s (status: %d)", error.message().c_str(), status);
  if (status == kUnauthorized) {
    log::Printf(
        "❌ Authentication with the signaling server failed: the agent's token was "
        "refused. Exiting.");
    exitProcess_(1);
  }
}

Status WSClient::Send(const nlohmann::json& message) {
  if (!IsConnected()) return Fail("not connected to the signaling server");
  return Write(message);
}

Status WSClient::Write(const nlohmann::json& message) {
  std::lock_guard lock(writeMu_);
  return conn_->Write(EncodeMessage(message));
}

void WSClient::Close() {
  closing_.store(true);
  if (IsConnected()) conn_->Close();
}

void WSClient::Wait() {
  if (reader_.joinable()) doneSignal_.wait();
}

void WSClient::readMessages() {
  for (;;) {
    auto text = conn_->Read();
    if (!text) {
      if (!closing_.load()) {
        log::Printf("WebSocket read error: %s", text.error().message().c_str());
        log::Printf("🚨 Signaling connection lost. Exiting safely.");
        exitProcess_(0);
      }
      break;
    }
    HandleMessage(*text);
  }
  done_.set_value();
}

void WSClient::HandleMessage(const std::string& text) {
  auto message = DecodeMessage(text);
  // The log is no place for a credential that a server may send.
  std::optional<nlohmann::json> shown = message ? WithoutSecrets(*message) : std::nullopt;
  log::Printf("[TRACE] Agent Received Message: %s",
              shown ? shown->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str()
                    : text.c_str());
  if (!message) {
    log::Printf("Failed to unmarshal received message: %s", message.error().message().c_str());
    return;
  }
  log::Printf("← Received from server: %s", GoValueText(shown ? *shown : *message).c_str());
  if (IsPing(*message)) {
    (void)Send(PongMessage(std::time(nullptr)));
    log::Printf("→ Sent pong");
  }
  if (onMessage_) onMessage_(*message);
}

}  // namespace qv::signaling

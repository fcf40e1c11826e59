// A blocking WebSocket client for the server's tests, plain or TLS, that can open the link as an
// agent does (URL, headers, register) or as a viewer page does. A read gives up after 10 s, so
// a missing message fails the test instead of hanging it. One thread per client.
#pragma once

#include <nlohmann/json.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qv::signal_server::testing {

struct Endpoint {
  uint16_t port = 0;
  std::string ca_file;  // empty: plain WebSocket
  bool tls12_only = false;  // offer TLS 1.2 at most
};

struct Opened;

class TestClient {
 public:
  ~TestClient();

  // Opens target with the given request headers. Without a WebSocket: the HTTP status of the
  // refusal, or 0 when not even that came back.
  static std::pair<std::unique_ptr<TestClient>, unsigned> Open(
      const Endpoint& endpoint, const std::string& target,
      const std::map<std::string, std::string>& headers = {});

  // True when written; false once the link has ended.
  bool SendText(const std::string& text);
  bool Send(const nlohmann::json& message);
  // The next message; nullopt when the link ended (or nothing came within 10 s).
  std::optional<std::string> ReadText();
  // The next message of that type, answering pings on the way when answer_pings is set;
  // messages of other types are skipped. nullopt when the link ended first.
  std::optional<nlohmann::json> Next(const std::string& type);
  // True once the link has ended (other messages are skipped); false when it stays open.
  bool WaitClosed();

  bool answer_pings = true;
  int pings_seen = 0;

 private:
  explicit TestClient(std::unique_ptr<Opened> opened);
  std::unique_ptr<Opened> ws_;
};

// Opens /ws/agent as the agent does and registers; null when the server refused.
std::unique_ptr<TestClient> OpenAgent(const Endpoint& endpoint, const std::string& agent_id,
                                      const std::string& credential);
// Opens /ws/viewer for the agent with that id; null when the server refused.
std::unique_ptr<TestClient> OpenViewer(const Endpoint& endpoint, const std::string& agent_id,
                                       const std::string& ticket);

// The secret the tests' servers run with, and the credentials made from it.
inline const std::string kSecret = "sixteen bytes or more";
std::string Credential(const std::string& agent_id);
// A viewer ticket for the agent with that id, expiring ttl seconds from now (before now when
// negative).
std::string Ticket(const std::string& agent_id, int64_t ttl = 3600);

}  // namespace qv::signal_server::testing

#include "qvsignal/test_client.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <variant>

#include "qvsignal/credentials.h"

namespace qv::signal_server::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using PlainWs = websocket::stream<tcp::socket>;
using TlsWs = websocket::stream<ssl::stream<tcp::socket>>;

// Long enough for any message the server owes; a guard against a hanging test, not a deadline.
constexpr auto kReadGuard = std::chrono::seconds(10);

}  // namespace

struct Opened {
  net::io_context io;
  ssl::context tls{ssl::context::tls_client};
  std::variant<std::unique_ptr<PlainWs>, std::unique_ptr<TlsWs>> ws;
  beast::flat_buffer buffer;

  template <class F>
  auto With(F f) {
    return std::visit([&](auto& link) { return f(*link); }, ws);
  }

  // Reads the next message into buffer; a read that has not finished within the guard closes
  // the link and fails.
  beast::error_code Read() {
    beast::error_code result = net::error::timed_out;
    bool done = false;
    buffer.clear();
    With([&](auto& link) {
      link.async_read(buffer, [&](beast::error_code ec, size_t) {
        result = ec;
        done = true;
      });
    });
    io.restart();
    io.run_for(kReadGuard);
    if (done) return result;
    beast::error_code ignored;
    With([&](auto& link) { beast::get_lowest_layer(link).close(ignored); });
    io.restart();
    io.run();
    return net::error::timed_out;
  }
};

TestClient::TestClient(std::unique_ptr<Opened> opened) : ws_(std::move(opened)) {}

TestClient::~TestClient() {
  beast::error_code ignored;
  ws_->With([&](auto& link) { beast::get_lowest_layer(link).close(ignored); });
}

std::pair<std::unique_ptr<TestClient>, unsigned> TestClient::Open(
    const Endpoint& endpoint, const std::string& target,
    const std::map<std::string, std::string>& headers) {
  auto opened = std::make_unique<Opened>();
  tcp::socket socket(opened->io);
  beast::error_code ec;
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), endpoint.port), ec);
  if (ec) return {nullptr, 0};
  if (endpoint.ca_file.empty()) {
    opened->ws = std::make_unique<PlainWs>(std::move(socket));
  } else {
    opened->tls.load_verify_file(endpoint.ca_file);
    opened->tls.set_verify_mode(ssl::verify_peer);
    if (endpoint.tls12_only)
      SSL_CTX_set_max_proto_version(opened->tls.native_handle(), TLS1_2_VERSION);
    auto ws = std::make_unique<TlsWs>(std::move(socket), opened->tls);
    ws->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    ws->next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return {nullptr, 0};
    opened->ws = std::move(ws);
  }
  // Asynchronously: Beast's blocking handshake keeps a refusal's response to itself.
  websocket::response_type response;
  ec = net::error::timed_out;
  opened->With([&](auto& ws) {
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      for (auto& [name, value] : headers) request.set(name, value);
    }));
    ws.async_handshake(response, "127.0.0.1", target, [&](beast::error_code e) { ec = e; });
  });
  opened->io.run_for(kReadGuard);
  if (ec) return {nullptr, response.result_int()};
  return {std::unique_ptr<TestClient>(new TestClient(std::move(opened))), 101};
}

bool TestClient::SendText(const std::string& text) {
  beast::error_code ec;
  ws_->With([&](auto& ws) {
    ws.text(true);
    ws.write(net::buffer(text), ec);
  });
  return !ec;
}

bool TestClient::Send(const nlohmann::json& message) { return SendText(message.dump() + "\n"); }

std::optional<std::string> TestClient::ReadText() {
  if (ws_->Read()) return std::nullopt;
  return beast::buffers_to_string(ws_->buffer.data());
}

std::optional<nlohmann::json> TestClient::Next(const std::string& type) {
  while (auto text = ReadText()) {
    // With exceptions off, invalid JSON yields a discarded value, which is not an object and is
    // skipped.
    auto message = nlohmann::json::parse(*text, nullptr, false);
    if (!message.is_object()) continue;
    if (message.value("type", "") == "ping") {
      ++pings_seen;
      if (answer_pings) Send({{"type", "pong"}, {"timestamp", "2026-01-01T00:00:00Z"}});
    }
    // A ping can itself be the message asked for: it is counted, answered if wanted, then
    // returned.
    if (message.value("type", "") == type) return message;
  }
  return std::nullopt;
}

bool TestClient::WaitClosed() {
  beast::error_code ec;
  while (!ec) ec = ws_->Read();
  // Read closes the link when its guard expires, so after false the client can't be used further.
  return ec != net::error::timed_out;
}

std::unique_ptr<TestClient> OpenAgent(const Endpoint& endpoint, const std::string& agent_id,
                                      const std::string& credential) {
  auto [client, status] = TestClient::Open(
      endpoint, "/ws/agent?id=" + agent_id + "&type=session",
      {{"User-Agent", "QuorVex-Agent/1.0"}, {"Authorization", "Bearer " + credential}});
  if (!client) return nullptr;
  client->Send({{"agent_id", agent_id},
                {"hostname", "test-host"},
                {"os", "linux"},
                {"token", credential},
                {"type", "register"},
                {"version", "1.0.0"}});
  return std::move(client);
}

std::unique_ptr<TestClient> OpenViewer(const Endpoint& endpoint, const std::string& agent_id,
                                       const std::string& ticket) {
  return TestClient::Open(endpoint, "/ws/viewer?agent=" + agent_id + "&ticket=" + ticket).first;
}

std::string Credential(const std::string& agent_id) { return AgentCredential(kSecret, agent_id); }

std::string Ticket(const std::string& agent_id, int64_t ttl) {
  const auto expiry = std::chrono::system_clock::now() + std::chrono::seconds(ttl);
  return ViewerTicket(kSecret, agent_id, std::chrono::system_clock::to_time_t(expiry));
}

}  // namespace qv::signal_server::testing

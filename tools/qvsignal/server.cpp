#include "qvsignal/server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "common/log.h"
#include "qvsignal/connection.h"
#include "qvsignal/relay.h"
#include "qvsignal/tls.h"

namespace qv::signal_server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// An agent may miss two pings (it reads nothing while it answers an offer) before it is dropped.
constexpr int kSilentPings = 3;

struct Server::Impl {
  explicit Impl(const ServerOptions& options)
      : relay(options.secret),
        settings{options.secret, options.ping_interval * kSilentPings},
        ping_interval(options.ping_interval),
        acceptor(io),
        ping_timer(io) {}

  Status Listen(const ServerOptions& options);
  void AcceptNext();
  void Admit(tcp::socket socket);
  void PingLater();
  void Shutdown();

  net::io_context io{1};
  Relay relay;
  const LinkSettings settings;
  const std::chrono::milliseconds ping_interval;
  std::unique_ptr<net::ssl::context> tls;  // absent: plain WebSocket
  tcp::acceptor acceptor;
  net::steady_timer ping_timer;
  // Every link from accept on, so that a stop also ends those still opening.
  std::vector<std::weak_ptr<Peer>> links;
  uint16_t port = 0;
  std::thread thread;
};

Status Server::Impl::Listen(const ServerOptions& options) {
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(options.address, ec), options.port);
  if (!ec) acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return Fail(Sprintf("cannot listen on %s:%u: %s", options.address.c_str(),
                        unsigned(options.port), ec.message().c_str()));
  }
  return {};
}

void Server::Impl::AcceptNext() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;  // stopping
    if (!ec) Admit(std::move(socket));
    AcceptNext();
  });
}

void Server::Impl::Admit(tcp::socket socket) {
  std::erase_if(links, [](const std::weak_ptr<Peer>& link) { return link.expired(); });
  std::shared_ptr<Peer> link;
  if (tls) {
    auto c = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
        beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), relay,
        settings);
    c->Start();
    link = std::move(c);
  } else {
    auto c = std::make_shared<Connection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                             relay, settings);
    c->Start();
    link = std::move(c);
  }
  links.push_back(link);
}

void Server::Impl::PingLater() {
  ping_timer.expires_after(ping_interval);
  ping_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    relay.PingAgents();
    PingLater();
  });
}

void Server::Impl::Shutdown() {
  beast::error_code ignored;
  acceptor.close(ignored);
  ping_timer.cancel();
  for (auto& weak : links) {
    if (auto link = weak.lock()) link->Close();
  }
}

Result<std::unique_ptr<Server>> Server::Start(const ServerOptions& options) {
  auto impl = std::make_unique<Impl>(options);
  if (options.tls()) {
    auto tls = MakeTlsContext(options.cert_file, options.key_file);
    if (!tls) return std::unexpected(tls.error());
    impl->tls = std::move(*tls);
  }
  QV_RETURN_IF_ERROR(impl->Listen(options));
  impl->port = impl->acceptor.local_endpoint().port();
  log::Printf("✓ qvsignal listening on %s:%u (%s)", options.address.c_str(), unsigned(impl->port),
              impl->tls ? "TLS 1.3" : "plain WebSocket");
  impl->AcceptNext();
  impl->PingLater();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

uint16_t Server::port() const { return impl_->port; }

void Server::Stop() {
  if (!impl_->thread.joinable()) return;
  net::post(impl_->io, [impl = impl_.get()] { impl->Shutdown(); });
  impl_->thread.join();
  log::Printf("✓ qvsignal stopped");
}

}  // namespace qv::signal_server

#include "qvsignal/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "qvsignal/limits.h"
#include "qvsignal/metrics_listener.h"
#include "qvsignal/redis_cluster.h"
#include "qvsignal/relay.h"
#include "qvsignal/tls.h"

namespace qv::signal_server {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

// An agent may miss two pings (it reads nothing while it answers an offer) before it is dropped.
constexpr int kSilentPings = 3;
// Descriptors kept out of the links' reach: the log, the listener, the I/O thread's own, the
// spare one, and room for TLS files and whatever a library opens.
constexpr size_t kReservedDescriptors = 32;
// How long accepting rests after it failed (descriptors or memory ran out): retrying at once
// fails again at once, and the thread would do nothing else.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
// How often claimed pool members are checked for a viewer that never came.
constexpr auto kClaimCheckInterval = std::chrono::seconds(1);
// At most one line this often about links refused or closed at the caps.
constexpr auto kLoadReportInterval = std::chrono::seconds(10);

// The caps, with all links lowered to what the descriptor limit leaves.
LinkCaps CapsOf(const ServerOptions& options) {
  size_t links = options.max_links;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    size_t room = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors
                                                            : kReservedDescriptors;
    if (room < links) {
      log::Printf("⚠️ at most %zu links: the descriptor limit is %llu", room,
                  static_cast<unsigned long long>(limit.rlim_cur));
      links = room;
    }
  }
  return {links, options.max_per_address, options.max_opening};
}

// A descriptor held in reserve: when accept fails for want of one, it is let go for as long as
// it takes to accept the oldest waiting connection and close it, so that the waiting queue moves
// and its clients hear "no" instead of waiting in silence.
class SpareDescriptor {
 public:
  SpareDescriptor() : fd_(Open()) {}
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;
  ~SpareDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  void ShedOne(int listener) {
    if (fd_ < 0) return;
    ::close(fd_);
    int shed = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (shed >= 0) ::close(shed);
    fd_ = Open();
  }

 private:
  static int Open() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
  int fd_;
};

struct Server::Impl {
  explicit Impl(const ServerOptions& options)
      : limits(CapsOf(options), metrics.refusals),
        relay(options.secret, options.offers_per_minute, options.ice, metrics,
              options.claim_timeout),
        settings{options.secret,
                 options.ping_interval * kSilentPings,
                 options.max_message,
                 options.max_queued,
                 metrics,
                 {options.secret, options.claim_ticket_ttl}},
        ping_interval(options.ping_interval),
        acceptor(io),
        accept_timer(io),
        ping_timer(io),
        claim_timer(io) {
    if (options.redis()) {
      cluster =
          std::make_unique<RedisCluster>(io,
                                         RedisSettings{{options.redis_host, options.redis_port},
                                                       options.redis_password,
                                                       options.presence_ttl},
                                         relay);
      relay.Attach(cluster.get());
    }
  }

  Status Listen(const ServerOptions& options);
  void AcceptNext();
  void AcceptFailed(const beast::error_code& ec);
  void Admit(tcp::socket socket);
  void ReportLoad();
  void PingLater();
  void CheckClaimsLater();
  void Shutdown();

  // First: everything below counts into it, and the metrics listener (last) renders it.
  SignalMetrics metrics;
  // Before the I/O context: the links it may still hold at its end give their slots back here.
  LinkLimits limits;
  SpareDescriptor spare;
  net::io_context io{1};
  Relay relay;
  const LinkSettings settings;
  const std::chrono::milliseconds ping_interval;
  std::unique_ptr<net::ssl::context> tls;  // absent: plain WebSocket
  tcp::acceptor acceptor;
  net::steady_timer accept_timer;
  net::steady_timer ping_timer;
  net::steady_timer claim_timer;
  std::unique_ptr<RedisCluster> cluster;  // absent: this replica serves alone
  bool accept_failing = false;
  size_t refused = 0;  // links closed at accept for a cap, since the last report
  std::chrono::steady_clock::time_point last_report{};
  // Every link from accept on, so that a stop also ends those still opening.
  std::vector<std::weak_ptr<Peer>> links;
  uint16_t port = 0;
  std::thread thread;
  std::unique_ptr<MetricsListener> metrics_listener;  // none without --metrics-listen
};

Status Server::Impl::Listen(const ServerOptions& options) {
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(options.address, ec), options.port);
  // Each step runs only if those before it succeeded, so ec keeps the first failure for the
  // message below.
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
  if (!acceptor.is_open()) return;  // stopping: a handler that ran after the close
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;  // stopping
    if (ec) return AcceptFailed(ec);
    accept_failing = false;
    Admit(std::move(socket));
    AcceptNext();
  });
}

void Server::Impl::AcceptFailed(const beast::error_code& ec) {
  if (!accept_failing) {
    log::Printf(
        "⚠️ accept failed: %s; the oldest waiting connection is closed, accepting rests",
        ec.message().c_str());
  }
  accept_failing = true;
  spare.ShedOne(acceptor.native_handle());
  accept_timer.expires_after(kAcceptRest);
  accept_timer.async_wait([this](beast::error_code wait_ec) {
    if (!wait_ec) AcceptNext();
  });
}

void Server::Impl::Admit(tcp::socket socket) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  auto slot = ec ? nullptr : limits.Enter(remote.address());
  if (!slot) {
    ++refused;
    ReportLoad();
    return;  // the socket closes as it goes
  }
  std::erase_if(links, [](const std::weak_ptr<Peer>& link) { return link.expired(); });
  std::shared_ptr<Peer> link;
  if (tls) {
    auto c = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
        beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), relay,
        settings, std::move(slot));
    c->Start();
    link = std::move(c);
  } else {
    auto c = std::make_shared<Connection<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)),
                                                             relay, settings, std::move(slot));
    c->Start();
    link = std::move(c);
  }
  links.push_back(link);
}

void Server::Impl::ReportLoad() {
  auto now = std::chrono::steady_clock::now();
  if (now - last_report < kLoadReportInterval) return;
  last_report = now;
  log::Printf(
      "⚠️ under load: %zu connections closed at accept (a cap was reached; %zu links, "
      "%zu opening)",
      refused, limits.links(), limits.opening());
  refused = 0;
}

void Server::Impl::PingLater() {
  ping_timer.expires_after(ping_interval);
  ping_timer.async_wait([this](beast::error_code ec) {
    // Cancelling the pending wait completes it with an error, which ends the chain of pings.
    if (ec) return;
    relay.PingAgents();
    PingLater();
  });
}

void Server::Impl::CheckClaimsLater() {
  claim_timer.expires_after(kClaimCheckInterval);
  claim_timer.async_wait([this](beast::error_code ec) {
    if (ec) return;
    relay.ExpireClaims(Relay::Clock::now());
    CheckClaimsLater();
  });
}

void Server::Impl::Shutdown() {
  beast::error_code ignored;
  acceptor.close(ignored);
  accept_timer.cancel();
  ping_timer.cancel();
  claim_timer.cancel();
  if (cluster) cluster->Stop();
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
  if (!options.ice.empty()) {
    log::Printf("✓ ICE servers for viewer pages: %s", DescribeIceServers(options.ice).c_str());
  }
  if (!options.metrics_address.empty()) {
    auto listener = MetricsListener::Start(options.metrics_address, options.metrics_port,
                                           options.metrics_token, impl->metrics.registry);
    if (!listener) return std::unexpected(listener.error());
    impl->metrics_listener = std::move(*listener);
  }
  if (impl->cluster) impl->cluster->Start();
  impl->AcceptNext();
  impl->PingLater();
  impl->CheckClaimsLater();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { Stop(); }

uint16_t Server::port() const { return impl_->port; }

uint16_t Server::metrics_port() const {
  return impl_->metrics_listener ? impl_->metrics_listener->port() : 0;
}

SignalMetrics& Server::metrics() { return impl_->metrics; }

void Server::Stop() {
  // The join below leaves the thread not joinable, so a second Stop, or the destructor after Stop,
  // returns here.
  if (!impl_->thread.joinable()) return;
  net::post(impl_->io, [impl = impl_.get()] { impl->Shutdown(); });
  impl_->thread.join();
  log::Printf("✓ qvsignal stopped");
}

}  // namespace qv::signal_server

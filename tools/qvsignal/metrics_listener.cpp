#include "qvsignal/metrics_listener.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "qvsignal/admission.h"

namespace qv::signal_server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr size_t kMaxHead = 8 * 1024;
constexpr auto kRequestTime = std::chrono::seconds(5);
// Scrapers come every few seconds, one at a time; more at once is someone else.
constexpr size_t kMaxScrapes = 8;

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// What a request gets: the metrics, or the refusal that fits it.
http::response<http::string_body> Answer(const http::request<http::empty_body>& request,
                                         const std::string& token, bool loopback,
                                         const MetricsRegistry& registry) {
  http::response<http::string_body> response(http::status::ok, request.version());
  response.keep_alive(false);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  const std::string_view target = View(request.target());
  if (target.substr(0, target.find('?')) != "/metrics") {
    response.result(http::status::not_found);
  } else if (request.method() != http::verb::get) {
    response.result(http::status::method_not_allowed);
    response.set(http::field::allow, "GET");
  } else if (token.empty() && !loopback) {
    response.result(http::status::forbidden);
  } else if (!token.empty() &&
             !TokenMatches(View(request[http::field::authorization]), "Bearer " + token)) {
    response.result(http::status::unauthorized);
    response.set(http::field::www_authenticate, "Bearer");
  } else {
    response.set(http::field::content_type, std::string(kMetricsContentType));
    response.set(http::field::cache_control, "no-store");
    response.body() = registry.Render();
  }
  response.prepare_payload();
  return response;
}

// One scrape: a request read within its time and head limit, one answer, then the close.
class Scrape : public std::enable_shared_from_this<Scrape> {
 public:
  // token, registry and the count of scrapes outlive the scrape.
  Scrape(tcp::socket socket, const std::string& token, const MetricsRegistry& registry,
         size_t& scrapes)
      : stream_(std::move(socket)), token_(token), registry_(registry), scrapes_(scrapes) {
    ++scrapes_;
    parser_.header_limit(kMaxHead);
  }
  ~Scrape() { --scrapes_; }

  void Start() {
    stream_.expires_after(kRequestTime);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (!ec) self->Reply();
                     });
  }

 private:
  void Reply() {
    beast::error_code ec;
    const bool loopback = stream_.socket().remote_endpoint(ec).address().is_loopback() && !ec;
    response_ = Answer(parser_.get(), token_, loopback, registry_);
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, size_t) {
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  beast::tcp_stream stream_;
  const std::string& token_;
  const MetricsRegistry& registry_;
  size_t& scrapes_;
  beast::flat_buffer buffer_{kMaxHead};
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
};

}  // namespace

struct MetricsListener::Impl {
  Impl(std::string token_text, const MetricsRegistry& metrics)
      : token(std::move(token_text)), registry(metrics), acceptor(io) {}

  Status Listen(const std::string& address, uint16_t port);
  void AcceptNext();
  void Serve(tcp::socket socket);

  const std::string token;
  const MetricsRegistry& registry;
  // Connections being served; the I/O thread's own. Before the I/O context, whose end destroys
  // the scrapes still pending.
  size_t scrapes = 0;
  net::io_context io{1};
  tcp::acceptor acceptor;
  std::thread thread;
};

Status MetricsListener::Impl::Listen(const std::string& address, uint16_t port) {
  beast::error_code ec;
  tcp::endpoint endpoint(net::ip::make_address(address, ec), port);
  if (!ec) acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return Fail(Sprintf("cannot listen for metrics on %s:%u: %s", address.c_str(), unsigned(port),
                        ec.message().c_str()));
  }
  return {};
}

void MetricsListener::Impl::AcceptNext() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;  // stopping
    if (!ec) Serve(std::move(socket));
    AcceptNext();
  });
}

void MetricsListener::Impl::Serve(tcp::socket socket) {
  if (scrapes >= kMaxScrapes) return;  // the socket closes as it goes
  std::make_shared<Scrape>(std::move(socket), token, registry, scrapes)->Start();
}

Result<std::unique_ptr<MetricsListener>> MetricsListener::Start(const std::string& address,
                                                                uint16_t port, std::string token,
                                                                const MetricsRegistry& registry) {
  auto impl = std::make_unique<Impl>(std::move(token), registry);
  QV_RETURN_IF_ERROR(impl->Listen(address, port));
  log::Printf("✓ qvsignal metrics on http://%s:%u/metrics (%s)", address.c_str(),
              unsigned(impl->acceptor.local_endpoint().port()),
              impl->token.empty() ? "loopback only" : "bearer token");
  impl->AcceptNext();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<MetricsListener>(new MetricsListener(std::move(impl)));
}

MetricsListener::MetricsListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MetricsListener::~MetricsListener() {
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t MetricsListener::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace qv::signal_server

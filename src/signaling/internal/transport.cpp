#include "signaling/internal/transport.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <future>
#include <thread>

#include "signaling/internal/dial_deadline.h"

namespace qv::signaling::internal {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Signaling messages are SDP texts of a few kilobytes; anything far larger is not ours.
constexpr size_t kMaxMessageBytes = 4 << 20;

bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

ssl::context MakeTls13Context() {
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_3_VERSION);
  // The system's roots; OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR point elsewhere when set.
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  return context;
}

// The thread that runs every operation of one connection; it ends once the connection has
// nothing left to do after Stop.
class IoThread {
 public:
  IoThread() : work_(net::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~IoThread() { Stop(); }
  net::io_context& context() { return context_; }
  void Stop() {
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

 private:
  net::io_context context_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  std::thread thread_;
};

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Stream>
class BeastTransport final : public Transport {
 public:
  BeastTransport() : stream_(MakeStream()) { stream_.read_message_max(kMaxMessageBytes); }

  ~BeastTransport() override {
    Close();
    io_.Stop();
  }

  std::expected<void, DialFailure> Dial(const DialRequest& request) {
    std::promise<std::expected<void, DialFailure>> done;
    net::post(io_.context(), [&] { StartDial(request, done); });
    return done.get_future().get();
  }

  Result<std::string> Read() override {
    std::promise<Result<std::string>> done;
    net::post(io_.context(), [&] {
      stream_.async_read(read_buffer_, [&](beast::error_code error, size_t) {
        if (error) return done.set_value(Fail(error.message()));
        std::string text = beast::buffers_to_string(read_buffer_.data());
        read_buffer_.consume(read_buffer_.size());
        done.set_value(std::move(text));
      });
    });
    return done.get_future().get();
  }

  Status Write(std::string_view text) override {
    std::promise<Status> done;
    net::post(io_.context(), [&] {
      stream_.text(true);
      stream_.async_write(net::buffer(text), [&](beast::error_code error, size_t) {
        done.set_value(error ? Status(Fail(error.message())) : Status());
      });
    });
    return done.get_future().get();
  }

  void Close() override {
    net::post(io_.context(), [this] {
      beast::error_code ignored;
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(stream_).close();
    });
  }

 private:
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

  Stream MakeStream() {
    if constexpr (kTls) {
      return Stream(io_.context(), tls_context_);
    } else {
      return Stream(io_.context());
    }
  }

  // On the I/O thread: the dial runs as a coroutine, raced by the deadline.
  void StartDial(const DialRequest& request, std::promise<std::expected<void, DialFailure>>& done) {
    deadline_.Start(request.timeout, [this] {
      resolver_.cancel();
      beast::get_lowest_layer(stream_).close();
    });
    net::co_spawn(io_.context(), DialSteps(request),
                  [this, &done](std::exception_ptr failure, beast::error_code error) {
                    deadline_.Finish();
                    done.set_value(Outcome(failure, error));
                  });
  }

  net::awaitable<beast::error_code> DialSteps(DialRequest request) {
    beast::error_code error;
    auto token = net::redirect_error(net::use_awaitable, error);
    auto endpoints = co_await resolver_.async_resolve(request.url.host, request.url.port, token);
    if (error) co_return error;
    co_await beast::get_lowest_layer(stream_).async_connect(endpoints, token);
    if (error) co_return error;
    if constexpr (kTls) {
      PrepareTls(request.url.host);
      co_await stream_.next_layer().async_handshake(ssl::stream_base::client, token);
      if (error) co_return error;
    }
    stream_.set_option(websocket::stream_base::decorator(
        [headers = request.headers](websocket::request_type& http_request) {
          for (const auto& [name, value] : headers) http_request.set(name, value);
        }));
    co_await stream_.async_handshake(response_, request.url.authority, request.url.target, token);
    co_return error;
  }

  void PrepareTls(const std::string& host) {
    SSL* ssl = stream_.next_layer().native_handle();
    // Server name indication carries host names only, never addresses.
    if (!IsIpLiteral(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
    stream_.next_layer().set_verify_callback(ssl::host_name_verification(host));
  }

  std::expected<void, DialFailure> Outcome(std::exception_ptr failure, beast::error_code error) {
    if (failure) return std::unexpected(DialFailure{Error("dial failed unexpectedly")});
    if (deadline_.expired()) return std::unexpected(DialFailure{Error("i/o timeout")});
    if (!error) return {};
    int status = error == websocket::error::upgrade_declined ? response_.result_int() : 0;
    return std::unexpected(DialFailure{Error(error.message()), status});
  }

  // Declared first: the stream and the timers belong to its context and go before it.
  IoThread io_;
  ssl::context tls_context_ = MakeTls13Context();
  Stream stream_;
  tcp::resolver resolver_{io_.context()};
  DialDeadline deadline_{io_.context().get_executor()};
  websocket::response_type response_;
  beast::flat_buffer read_buffer_;
};

template <class Stream>
std::expected<std::unique_ptr<Transport>, DialFailure> DialWith(const DialRequest& request) {
  auto transport = std::make_unique<BeastTransport<Stream>>();
  if (auto dialled = transport->Dial(request); !dialled) return std::unexpected(dialled.error());
  return transport;
}

}  // namespace

std::expected<std::unique_ptr<Transport>, DialFailure> Dial(const DialRequest& request) {
  return request.url.tls ? DialWith<TlsStream>(request) : DialWith<PlainStream>(request);
}

}  // namespace qv::signaling::internal

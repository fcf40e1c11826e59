#include "signaling/test_signaling_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

namespace qv::testing {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Without TLS options the context gets no certificate, and Serve does not use it.
ssl::context ServerContext(const TestServerOptions& options) {
  ssl::context context(ssl::context::tls_server);
  if (options.tls12_only) SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_2_VERSION);
  if (options.tls) {
    context.use_certificate_chain(net::buffer(options.tls->server_cert_pem));
    context.use_private_key(net::buffer(options.tls->server_key_pem), ssl::context::pem);
  }
  return context;
}

}  // namespace

struct TestSignalingServer::State {
  using Plain = websocket::stream<beast::tcp_stream>;
  using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit State(TestServerOptions given) : options(given), tls_context(ServerContext(given)) {
    acceptor.open(tcp::v4());
    acceptor.bind({net::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    thread = std::thread([this] { Serve(); });
  }

  // Accepts one connection and answers its opening handshake.
  void Serve() {
    beast::error_code error;
    tcp::socket socket(io);
    acceptor.accept(socket, error);
    // Publishing an empty result wakes a waiting test at once instead of letting it run into its
    // deadline.
    if (error) return Publish(std::nullopt);
    if (options.tls) {
      auto& ws = stream.emplace<Tls>(std::move(socket), tls_context);
      ws.next_layer().handshake(ssl::stream_base::server, error);
      if (error) return Publish(std::nullopt);
      Answer(ws);
    } else {
      Answer(stream.emplace<Plain>(std::move(socket)));
    }
  }

  template <class Stream>
  void Answer(Stream& ws) {
    beast::error_code error;
    beast::flat_buffer buffer;
    Request request;
    // Reads the request itself rather than leaving that to accept, so it can be kept for the test
    // and refused with a plain HTTP response.
    http::read(ws.next_layer(), buffer, request, error);
    if (error) return Publish(std::nullopt);
    if (options.refuse_status != 0) {
      http::response<http::string_body> refusal{static_cast<http::status>(options.refuse_status),
                                                request.version()};
      refusal.body() = "refused\n";
      // Derives Content-Length from the body, so it must come after the body is set.
      refusal.prepare_payload();
      http::write(ws.next_layer(), refusal, error);
    } else {
      ws.accept(request, error);
    }
    // Comes after the answer is written, because publishing tells the test thread that it may use
    // the stream.
    Publish(request);
  }

  void Publish(std::optional<Request> request) {
    std::lock_guard lock(mu);
    received = std::move(request);
    served = true;
    changed.notify_all();
  }

  // Runs f on the stream in use. If no connection was set up, f is not run and a default value of
  // its result type is returned, which for Receive is nullopt.
  template <class F>
  auto WithStream(F f) {
    return std::visit(
        [&](auto& ws) {
          if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
            return decltype(f(std::declval<Plain&>()))();
          } else {
            return f(ws);
          }
        },
        stream);
  }

  TestServerOptions options;
  // Declared before the acceptor and the stream, which depend on it, so that it is destroyed after
  // them.
  net::io_context io;
  ssl::context tls_context;
  tcp::acceptor acceptor{io};
  std::variant<std::monostate, Plain, Tls> stream;
  std::mutex mu;
  std::condition_variable changed;
  // Tells "finished without a request" (true, with received empty) from "still waiting".
  bool served = false;
  std::optional<Request> received;
  std::thread thread;
};

TestSignalingServer::TestSignalingServer(TestServerOptions options)
    : state_(std::make_unique<State>(options)) {}

TestSignalingServer::~TestSignalingServer() {
  // Closing a descriptor does not wake a thread blocked in accept() on Linux, and would race
  // with it; shutting the listening socket down does wake it, and leaves the close to after
  // the join.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  if (state_->thread.joinable()) state_->thread.join();
  beast::error_code ignored;
  state_->acceptor.close(ignored);
  state_->WithStream([](auto& ws) {
    beast::error_code ignored_too;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored_too);
    beast::get_lowest_layer(ws).close();
  });
}

// Needs an open acceptor: local_endpoint() throws once it is closed.
uint16_t TestSignalingServer::port() const { return state_->acceptor.local_endpoint().port(); }

std::string TestSignalingServer::url(const std::string& host, const std::string& path) const {
  return std::string(state_->options.tls ? "wss://" : "ws://") + host + ":" +
         std::to_string(port()) + path;
}

std::optional<TestSignalingServer::Request> TestSignalingServer::WaitForRequest(
    std::chrono::seconds deadline) {
  std::unique_lock lock(state_->mu);
  state_->changed.wait_for(lock, deadline, [this] { return state_->served; });
  // Only the first successful call joins. Later ones skip this and return a copy of the same
  // request.
  if (state_->served && state_->thread.joinable()) {
    lock.unlock();
    state_->thread.join();
    lock.lock();
  }
  return state_->received;
}

// The stream is the serving thread's until it has answered the opening handshake: a test that
// talks to its client at once must not reach it before.
void TestSignalingServer::AwaitConnection() { (void)WaitForRequest(std::chrono::seconds(10)); }

std::optional<std::string> TestSignalingServer::Receive() {
  AwaitConnection();
  return state_->WithStream([](auto& ws) -> std::optional<std::string> {
    beast::flat_buffer buffer;
    beast::error_code error;
    // Blocks without a deadline until a message arrives or the connection ends.
    ws.read(buffer, error);
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  });
}

void TestSignalingServer::Send(const std::string& text) {
  AwaitConnection();
  state_->WithStream([&](auto& ws) {
    // A failed write is not reported. A test notices it only by what it receives or fails to
    // receive afterwards.
    beast::error_code ignored;
    ws.text(true);
    ws.write(net::buffer(text), ignored);
  });
}

void TestSignalingServer::Close() {
  AwaitConnection();
  state_->WithStream([](auto& ws) {
    beast::error_code ignored;
    // Sends the close frame and waits for the client's answer to it.
    ws.close(websocket::close_code::normal, ignored);
  });
}

}  // namespace qv::testing

#include "qvsignal/connection.h"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <type_traits>

#include "common/log.h"
#include "qvsignal/wire.h"

namespace qv::signal_server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = boost::asio::ssl;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto kOpeningTime = std::chrono::seconds(10);
constexpr auto kCloseTime = std::chrono::seconds(5);
constexpr auto kViewerIdle = std::chrono::seconds(30);

// The path alone: a viewer's query holds its ticket.
std::string_view Path(std::string_view target) { return target.substr(0, target.find('?')); }

std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

const char* RoleName(Role role) { return role == Role::kAgent ? "agent" : "viewer"; }

}  // namespace

template <class Stream>
void Connection<Stream>::Start() {
  slot_->Watch(this->weak_from_this());
  beast::get_lowest_layer(ws_).expires_after(kOpeningTime);
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    ws_.next_layer().async_handshake(ssl::stream_base::server,
                                     [self = this->shared_from_this()](beast::error_code ec) {
                                       if (ec) return self->EndOpening();
                                       self->ReadRequest();
                                     });
  } else {
    ReadRequest();
  }
}

template <class Stream>
void Connection<Stream>::ReadRequest() {
  http::async_read(
      ws_.next_layer(), buffer_, request_,
      [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
}

template <class Stream>
void Connection<Stream>::OnRequest(beast::error_code ec) {
  if (ec || phase_ != Phase::kOpening) return EndOpening();
  if (IsApiPath(View(request_.target()))) return ServeApi();
  OpeningRequest opening{View(request_.target()), View(request_[http::field::authorization]),
                         websocket::is_upgrade(request_)};
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto admission = Admit(opening, settings_.secret,
                         std::chrono::duration_cast<std::chrono::seconds>(now).count());
  if (!admission) {
    settings_.metrics.RefusedOpening(admission.error().status);
    log::Printf("✗ refused %s with %u: %s", Quoted(Path(opening.target)).c_str(),
                admission.error().status, admission.error().reason.c_str());
    return Refuse(admission.error().status);
  }
  Accept(std::move(*admission));
}

template <class Stream>
void Connection<Stream>::Refuse(unsigned status) {
  response_.result(status);
  Respond(status, std::string(response_.reason()) + "\n", "text/plain");
}

template <class Stream>
void Connection<Stream>::ServeApi() {
  ApiRequest request{View(request_.method_string()), View(request_.target()),
                     View(request_[http::field::authorization])};
  ServePoolApi(request, relay_, settings_.api, settings_.metrics,
               [self = this->shared_from_this()](ApiResponse r) {
                 if (self->phase_ != Phase::kOpening) return;  // closed meanwhile (server stop)
                 self->Respond(r.status, std::move(r.body), "application/json");
               });
}

// One answer, and the link ends.
template <class Stream>
void Connection<Stream>::Respond(unsigned status, std::string body, const char* type) {
  response_.result(status);
  response_.version(request_.version());
  response_.set(http::field::server, "qvsignal");
  response_.set(http::field::content_type, type);
  response_.keep_alive(false);
  response_.body() = std::move(body);
  response_.prepare_payload();
  http::async_write(
      ws_.next_layer(), response_,
      [self = this->shared_from_this()](beast::error_code, size_t) { self->EndOpening(); });
}

// Ends a link that never became a WebSocket: TLS says goodbye, TCP just closes.
template <class Stream>
void Connection<Stream>::EndOpening() {
  phase_ = Phase::kClosing;
  slot_->Opened();
  if constexpr (std::is_same_v<Stream, TlsStream>) {
    beast::get_lowest_layer(ws_).expires_after(kCloseTime);
    ws_.next_layer().async_shutdown([self = this->shared_from_this()](beast::error_code) {
      beast::get_lowest_layer(self->ws_).close();
    });
  } else {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                   ignored);
    beast::get_lowest_layer(ws_).close();
  }
}

template <class Stream>
void Connection<Stream>::Accept(Admission admission) {
  // From here the WebSocket keeps its own time: the stream's deadline would cut a quiet link.
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = kCloseTime;
  if (admission.role == Role::kAgent) {
    // Agents answer the relay's pings; silence means the link or the agent is gone.
    timeout.idle_timeout = settings_.agent_idle;
    timeout.keep_alive_pings = false;
  } else {
    timeout.idle_timeout = kViewerIdle;
    timeout.keep_alive_pings = true;
  }
  ws_.set_option(timeout);
  ws_.read_message_max(settings_.max_message);
  ws_.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "qvsignal"); }));
  ws_.async_accept(request_, [self = this->shared_from_this(),
                              admission = std::move(admission)](beast::error_code ec) {
    if (ec) {
      log::Printf("✗ %s handshake failed: %s", RoleName(admission.role), ec.message().c_str());
      return;
    }
    if (self->phase_ != Phase::kOpening) return;  // closed meanwhile (server stop)
    self->phase_ = Phase::kOpen;
    self->slot_->Opened();
    self->ws_.text(true);
    self->relay_.Opened(self, admission);
    self->ReadMessage();
  });
}

template <class Stream>
void Connection<Stream>::ReadMessage() {
  ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
    self->OnMessage(ec);
  });
}

template <class Stream>
void Connection<Stream>::OnMessage(beast::error_code ec) {
  if (ec) {
    if (ec == websocket::error::message_too_big) {
      settings_.metrics.refusals.For("message_size").Add();
      log::Printf("✗ a link closed: a message longer than %zu bytes", settings_.max_message);
    }
    phase_ = Phase::kClosing;
    ClearOutbox();
    relay_.Closed(*this);
    return;
  }
  relay_.Received(*this, beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  ReadMessage();
}

template <class Stream>
void Connection<Stream>::Send(std::string text) {
  if (phase_ != Phase::kOpen) return;
  if (queued_bytes_ + text.size() > settings_.max_queued) {
    // It reads nothing (or far too slowly): what it is sent would pile up here without end.
    settings_.metrics.refusals.For("queued_bytes").Add();
    log::Printf("✗ a link closed: more than %zu bytes wait for it to read them",
                settings_.max_queued);
    return Drop();
  }
  queued_bytes_ += text.size();
  outbox_.push_back(std::move(text));
  if (!writing_) WriteNext();
}

template <class Stream>
void Connection<Stream>::WriteNext() {
  if (outbox_.empty() || phase_ != Phase::kOpen) {
    writing_ = false;
    return;
  }
  writing_ = true;
  ws_.async_write(boost::asio::buffer(outbox_.front()),
                  [self = this->shared_from_this()](beast::error_code ec, size_t) {
                    if (!self->outbox_.empty()) {
                      self->queued_bytes_ -= self->outbox_.front().size();
                      self->outbox_.pop_front();
                    }
                    if (ec) {
                      self->writing_ = false;
                      return;  // the read side sees the end and tells the relay
                    }
                    self->WriteNext();
                  });
}

template <class Stream>
void Connection<Stream>::Close() {
  Phase was = phase_;
  phase_ = Phase::kClosing;
  if (was == Phase::kOpening) {
    // At once: its descriptor may be what a newer link waits for.
    beast::get_lowest_layer(ws_).close();
    return;
  }
  if (was != Phase::kOpen) return;
  ClearOutbox();
  ws_.async_close(websocket::close_code::going_away,
                  [self = this->shared_from_this()](beast::error_code) {});
}

// Without a closing handshake, which would wait behind the writes it does not read: the pending
// read and write end, and the read's end tells the relay.
template <class Stream>
void Connection<Stream>::Drop() {
  phase_ = Phase::kClosing;
  ClearOutbox();
  beast::get_lowest_layer(ws_).close();
}

// Keeps the message being written, if any: the write reads from it until its handler runs.
template <class Stream>
void Connection<Stream>::ClearOutbox() {
  size_t keep = writing_ && !outbox_.empty() ? 1 : 0;
  outbox_.resize(keep);
  queued_bytes_ = keep ? outbox_.front().size() : 0;
}

// The member functions are defined in this .cpp, so other sources can link only against the stream
// types named here; a new one needs its own line.
template class Connection<beast::tcp_stream>;
template class Connection<TlsStream>;

}  // namespace qv::signal_server

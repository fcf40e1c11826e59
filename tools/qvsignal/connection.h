// One client link from accept to close: (TLS handshake,) the opening HTTP request and its
// admission or refusal (or the answer of the pools' API, pool_api.h), then the WebSocket with its
// read loop and write queue. Stream is beast::tcp_stream (plain) or
// beast::ssl_stream<beast::tcp_stream> (TLS 1.3); both are instantiated in connection.cpp. Lives as
// long as one of its operations is pending; runs only on the server's one I/O thread.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

#include "qvsignal/limits.h"
#include "qvsignal/peer.h"
#include "qvsignal/pool_api.h"
#include "qvsignal/relay.h"
#include "qvsignal/signal_metrics.h"

namespace qv::signal_server {

struct LinkSettings {
  std::string secret;                    // whence credentials and tickets are derived
  std::chrono::milliseconds agent_idle;  // an agent silent this long is dropped
  size_t max_message;                    // a longer message ends the link
  size_t max_queued;       // a link with more bytes than this waiting to be sent is dropped
  SignalMetrics& metrics;  // counts the refusals of the link's checks
  PoolApiSettings api;
};

template <class Stream>
class Connection : public Peer, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  Connection(Stream stream, Relay& relay, const LinkSettings& settings,
             std::unique_ptr<LinkLimits::Slot> slot)
      : ws_(std::move(stream)), relay_(relay), settings_(settings), slot_(std::move(slot)) {}

  void Start();
  void Send(std::string text) override;
  void Close() override;

 private:
  enum class Phase { kOpening, kOpen, kClosing };

  void ReadRequest();
  void OnRequest(boost::beast::error_code ec);
  void Refuse(unsigned status);
  void ServeApi();
  void Respond(unsigned status, std::string body, const char* type);
  void Accept(Admission admission);
  void ReadMessage();
  void OnMessage(boost::beast::error_code ec);
  void WriteNext();
  void EndOpening();
  void Drop();
  void ClearOutbox();

  boost::beast::websocket::stream<Stream> ws_;
  Relay& relay_;
  const LinkSettings& settings_;
  const std::unique_ptr<LinkLimits::Slot> slot_;
  Phase phase_ = Phase::kOpening;
  boost::beast::flat_buffer buffer_;
  boost::beast::http::request<boost::beast::http::empty_body> request_;
  boost::beast::http::response<boost::beast::http::string_body> response_;
  std::deque<std::string> outbox_;
  size_t queued_bytes_ = 0;  // in outbox_
  bool writing_ = false;
};

}  // namespace qv::signal_server

// One open WebSocket as the relay sees it: it can be sent a text message and be closed. Called
// only on the server's one I/O thread.
#pragma once

#include <string>

namespace qv::signal_server {

class Peer {
 public:
  virtual ~Peer() = default;
  // Queues one text message; dropped once the peer is closing.
  virtual void Send(std::string text) = 0;
  // Starts an orderly close; the relay hears of the end through Relay::Closed.
  virtual void Close() = 0;
};

}  // namespace qv::signal_server

// What the session asks of a data channel the browser opened, as a small abstract interface, so
// that the session can be driven by a stand-in; DataChannel (data_channel.h) is the one made on
// webrtcbin.
//
// Thread-safety: all methods are safe from any thread. The handlers run on the peer
// connection's event thread (see peer_connection.h), one at a time and in the order the events
// happened; they may call back into this channel and into the peer connection. The open handler
// runs once per channel, also when it is registered after the channel opened; the close handler
// runs at most once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/buffer_pool.h"
#include "common/error.h"
#include "rtc/webrtc/states.h"

namespace qv::rtc::webrtc {

struct DataChannelMessage {
  bool is_string = false;
  std::vector<uint8_t> data;

  std::string_view text() const {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  }
};

class DataChannelInterface {
 public:
  virtual ~DataChannelInterface() = default;

  virtual const std::string& Label() const = 0;
  virtual DataChannelState ReadyState() const = 0;
  virtual uint64_t BufferedAmount() const = 0;  // bytes queued and not yet sent
  // The largest message that may be sent, in bytes: the size the browser stated (256 KiB for
  // Chromium), at most 256 KiB. The browser is told to send at most 64 KiB.
  virtual uint64_t MaxMessageSize() const = 0;

  // Each sends one message. They fail on a channel that is not open, and for a message above
  // MaxMessageSize() with a text that contains "larger than maximum message size".
  [[nodiscard]] virtual Status SendText(std::string_view text) = 0;
  [[nodiscard]] virtual Status Send(std::span<const uint8_t> data) = 0;
  // Sends the first size bytes of buffer without copying them: the channel holds the buffer
  // until the message has gone, then gives it back to pool (at once when it fails early).
  [[nodiscard]] virtual Status Send(Bytes buffer, size_t size, BufferPool& pool) = 0;

  virtual void OnOpen(std::function<void()> handler) = 0;
  virtual void OnMessage(std::function<void(const DataChannelMessage&)> handler) = 0;
  virtual void OnError(std::function<void(const Error&)> handler) = 0;
  // Runs once when the channel is reported closed (the browser closed it, or the association
  // ended); not for a channel closed with its own peer connection's Close.
  virtual void OnClose(std::function<void()> handler) = 0;
};

}  // namespace qv::rtc::webrtc

// A data channel that the browser opened on a peer connection.
//
// Thread-safety: all methods are safe from any thread. The handlers run on the peer
// connection's event thread (see peer_connection.h), one at a time and in the order the events
// happened; they may call back into this channel and into the peer connection. The open handler
// runs once per channel, also when it is registered after the channel opened; the close handler
// runs at most once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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

class DataChannel {
 public:
  struct Impl;
  explicit DataChannel(std::shared_ptr<Impl> impl);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& Label() const;
  DataChannelState ReadyState() const;
  uint64_t BufferedAmount() const;  // bytes queued and not yet sent
  // The largest message that may be sent, in bytes: the size the browser stated (256 KiB for
  // Chromium), at most 256 KiB. The browser is told to send at most 64 KiB.
  uint64_t MaxMessageSize() const;

  // Each sends one message. They fail on a channel that is not open, and for a message above
  // MaxMessageSize() with a text that contains "larger than maximum message size".
  [[nodiscard]] Status SendText(std::string_view text);
  [[nodiscard]] Status Send(std::span<const uint8_t> data);
  // Sends the first size bytes of buffer without copying them: the channel holds the buffer
  // until the message has gone, then gives it back to pool (at once when it fails early).
  [[nodiscard]] Status Send(Bytes buffer, size_t size, BufferPool& pool);

  void OnOpen(std::function<void()> handler);
  void OnMessage(std::function<void(const DataChannelMessage&)> handler);
  void OnError(std::function<void(const Error&)> handler);
  // Runs once when webrtcbin reports the channel closed (the browser closed it, or the
  // association ended); not for a channel closed with its own peer connection's Close.
  void OnClose(std::function<void()> handler);

  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::rtc::webrtc

// A stand-in for a data channel the browser opened: it records the texts sent on it and lets the
// test deliver what the event thread would (the open, a message, the close). Handlers run on the
// thread of the test's call. Safe from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "rtc/webrtc/data_channel_interface.h"

namespace qv::rtc::fakes {

class FakeDataChannel final : public webrtc::DataChannelInterface {
 public:
  const std::string& Label() const override { return label_; }
  webrtc::DataChannelState ReadyState() const override;
  uint64_t BufferedAmount() const override { return 0; }
  uint64_t MaxMessageSize() const override { return 65536; }
  Status SendText(std::string_view text) override;
  Status Send(std::span<const uint8_t> data) override;
  Status Send(Bytes buffer, size_t size, BufferPool& pool) override;
  void OnOpen(std::function<void()> handler) override;
  void OnMessage(std::function<void(const webrtc::DataChannelMessage&)> handler) override;
  void OnError(std::function<void(const Error&)>) override {}
  void OnClose(std::function<void()> handler) override;

  // The test's side.
  void DeliverOpen();
  void DeliverText(const std::string& text);
  void DeliverClose();
  std::vector<std::string> Sent() const;

 private:
  const std::string label_ = "control";
  mutable std::mutex mu_;
  webrtc::DataChannelState state_ = webrtc::DataChannelState::kConnecting;  // guarded by mu_
  std::vector<std::string> sent_;                                           // guarded by mu_
  std::function<void()> onOpen_;                                            // guarded by mu_
  std::function<void(const webrtc::DataChannelMessage&)> onMessage_;        // guarded by mu_
  std::function<void()> onClose_;                                           // guarded by mu_
};

}  // namespace qv::rtc::fakes

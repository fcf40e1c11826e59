#include "rtc/fake_data_channel.h"

#include <utility>

namespace qv::rtc::fakes {

webrtc::DataChannelState FakeDataChannel::ReadyState() const {
  std::lock_guard lock(mu_);
  return state_;
}

Status FakeDataChannel::SendText(std::string_view text) {
  std::lock_guard lock(mu_);
  sent_.emplace_back(text);
  return {};
}

// Binary messages (video over the channel) are counted by the streamer's own tests.
Status FakeDataChannel::Send(std::span<const uint8_t>) { return {}; }

Status FakeDataChannel::Send(Bytes buffer, size_t, BufferPool& pool) {
  pool.Put(std::move(buffer));
  return {};
}

void FakeDataChannel::OnOpen(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  onOpen_ = std::move(handler);
}

void FakeDataChannel::OnMessage(std::function<void(const webrtc::DataChannelMessage&)> handler) {
  std::lock_guard lock(mu_);
  onMessage_ = std::move(handler);
}

void FakeDataChannel::OnClose(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  onClose_ = std::move(handler);
}

void FakeDataChannel::DeliverOpen() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    state_ = webrtc::DataChannelState::kOpen;
    handler = onOpen_;
  }
  if (handler) handler();
}

void FakeDataChannel::DeliverText(const std::string& text) {
  std::function<void(const webrtc::DataChannelMessage&)> handler;
  {
    std::lock_guard lock(mu_);
    handler = onMessage_;
  }
  if (handler) handler({true, std::vector<uint8_t>(text.begin(), text.end())});
}

void FakeDataChannel::DeliverClose() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    state_ = webrtc::DataChannelState::kClosed;
    handler = onClose_;
  }
  if (handler) handler();
}

std::vector<std::string> FakeDataChannel::Sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

}  // namespace qv::rtc::fakes

#include "rtc/internal/channel_sender.h"

#include <utility>

#include "rtc/internal/chunked_send.h"

namespace qv::rtc::internal {
namespace {

// The browser's data channel as the video delivery sees it.
class BrowserChannel final : public MessageChannel {
 public:
  explicit BrowserChannel(webrtc::DataChannelInterface& channel) : channel_(channel) {}
  webrtc::DataChannelState ReadyState() const override { return channel_.ReadyState(); }
  uint64_t BufferedAmount() const override { return channel_.BufferedAmount(); }
  Status Send(std::span<const uint8_t> message) override { return channel_.Send(message); }
  Status Send(Bytes buffer, size_t size, BufferPool& pool) override {
    return channel_.Send(std::move(buffer), size, pool);
  }

 private:
  webrtc::DataChannelInterface& channel_;
};

}  // namespace

ChannelSender::ChannelSender(std::shared_ptr<webrtc::DataChannelInterface> channel)
    : channel_(std::move(channel)) {}

Status ChannelSender::Send(const encoders::Payload& payload, int64_t frameCount) {
  if (!channel_) return {};
  BrowserChannel browser(*channel_);
  return SendVideoPayload(browser, payload, frameCount, {skippedFrameCount_, qualityLevel_});
}

}  // namespace qv::rtc::internal

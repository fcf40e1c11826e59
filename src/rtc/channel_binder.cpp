#include "rtc/channel_binder.h"

#include <utility>

#include "common/log.h"

namespace qv::rtc {

ChannelBinder::ChannelBinder(SessionMedia& media, control::Session& session,
                             control::ResizeHandshake& resizes, control::ClipboardRelay* clipboard,
                             control::KeyLogging keyLogging)
    : media_(media),
      session_(session),
      resizes_(resizes),
      clipboard_(clipboard),
      keyLogging_(keyLogging) {}

void ChannelBinder::Bind(const std::shared_ptr<webrtc::DataChannelInterface>& channel) {
  {
    std::lock_guard lock(mu_);
    latest_ = channel;
  }
  if (media_.SendsOnDataChannel()) media_.BindChannel(channel);
  channel->OnOpen([this] { media_.StartChannelStreamer(); });
  channel->OnError(
      [](const Error& error) { log::Printf("✗ DataChannel error: %s", error.message().c_str()); });
  bindControl(channel);
}

void ChannelBinder::bindControl(const std::shared_ptr<webrtc::DataChannelInterface>& channel) {
  // The channel keeps its handlers, so the reply path holds it weakly.
  auto reply = [weak = std::weak_ptr(channel)](std::string_view text) -> Status {
    std::shared_ptr<webrtc::DataChannelInterface> replyChannel = weak.lock();
    if (!replyChannel) return Fail("data channel is gone");
    return replyChannel->SendText(text);
  };
  // The desk's clipboard texts reach the channel as long as its handler lives.
  auto clipboard = clipboard_ ? clipboard_->Attach(reply) : nullptr;
  auto controller = std::make_shared<control::Controller>(session_, resizes_, std::move(reply),
                                                          control::ExitProcess, keyLogging_);
  channel->OnMessage([controller, clipboard](const webrtc::DataChannelMessage& message) {
    if (message.is_string) controller->HandleText(message.text());
  });
  // A page that goes while keys or buttons are down can no longer release them itself.
  channel->OnClose([weak = std::weak_ptr(controller)] {
    if (std::shared_ptr<control::Controller> closing = weak.lock()) closing->ReleaseHeld();
  });
  std::lock_guard lock(mu_);
  std::erase_if(controllers_, [](const auto& weak) { return weak.expired(); });
  controllers_.push_back(controller);
}

void ChannelBinder::ReleaseHeld() {
  std::vector<std::weak_ptr<control::Controller>> channels;
  {
    std::lock_guard lock(mu_);
    channels = controllers_;
  }
  for (const auto& weak : channels) {
    if (std::shared_ptr<control::Controller> controller = weak.lock()) controller->ReleaseHeld();
  }
}

}  // namespace qv::rtc

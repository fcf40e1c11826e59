// The data-channel handler: binds every channel the browser opens to the session. When video
// goes over the data channel, each new channel gets a streamer of its own, started when the
// channel opens. Each channel's text messages go to a control protocol of its own.
#include <utility>

#include "common/log.h"
#include "rtc/control/controller.h"
#include "rtc/peer_conn.h"

namespace qv::rtc {

void RemoteScreenPeerConn::onDataChannel(const std::shared_ptr<webrtc::DataChannel>& channel) {
  {
    std::lock_guard lock(mu);
    if (closed) return;
    dataChannel = channel;
  }
  if (media.SendsOnDataChannel()) media.BindChannel(channel);
  channel->OnOpen([this] { media.StartChannelStreamer(); });
  channel->OnError(
      [](const Error& error) { log::Printf("✗ DataChannel error: %s", error.message().c_str()); });
  bindControl(channel);
}

void RemoteScreenPeerConn::bindControl(const std::shared_ptr<webrtc::DataChannel>& channel) {
  // The channel keeps its handlers, so the reply path holds it weakly.
  auto reply = [weak = std::weak_ptr(channel)](std::string_view text) -> Status {
    std::shared_ptr<webrtc::DataChannel> replyChannel = weak.lock();
    if (!replyChannel) return Fail("data channel is gone");
    return replyChannel->SendText(text);
  };
  // The desk's clipboard texts reach the channel as long as its handler lives.
  auto clipboard = options.clipboard ? options.clipboard->Attach(reply) : nullptr;
  auto controller = std::make_shared<control::Controller>(
      static_cast<control::Session&>(*this), resizes, std::move(reply), control::ExitProcess,
      options.logKeyCodes ? control::KeyLogging::kCodes : control::KeyLogging::kHidden);
  channel->OnMessage([controller, clipboard](const webrtc::DataChannelMessage& message) {
    if (message.is_string) controller->HandleText(message.text());
  });
  // A page that goes while keys or buttons are down can no longer release them itself.
  channel->OnClose([weak = std::weak_ptr(controller)] {
    if (std::shared_ptr<control::Controller> closing = weak.lock()) closing->ReleaseHeld();
  });
  std::lock_guard lock(mu);
  std::erase_if(controllers, [](const auto& weak) { return weak.expired(); });
  controllers.push_back(controller);
}

void RemoteScreenPeerConn::releaseHeldInput() {
  std::vector<std::weak_ptr<control::Controller>> channels;
  {
    std::lock_guard lock(mu);
    channels = controllers;
  }
  for (const auto& weak : channels) {
    if (std::shared_ptr<control::Controller> controller = weak.lock()) controller->ReleaseHeld();
  }
}

}  // namespace qv::rtc

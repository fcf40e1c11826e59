// ChannelBinder: binds every data channel the browser opens to its session. When video goes
// over the data channel, each new channel gets a streamer of its own, started when the channel
// opens. Each channel's text messages go to a control protocol (control/controller.h) of its
// own, which the binder keeps weakly, so that whatever a channel's viewer left pressed can be
// released at the desk when the channel closes or the session ends.
//
// Threads: Bind runs on the peer connection's event thread (the data-channel handler), and so do
// the handlers it registers; ReleaseHeld runs on any thread. The media, the session, the resize
// handshake and the clipboard are borrowed and outlive the binder and its channels' handlers.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "rtc/control/clipboard_relay.h"
#include "rtc/control/controller.h"
#include "rtc/control/resize_handshake.h"
#include "rtc/control/session.h"
#include "rtc/session_media.h"
#include "rtc/webrtc/data_channel_interface.h"

namespace qv::rtc {

class ChannelBinder {
 public:
  // clipboard may be null: no clipboard with the desk.
  ChannelBinder(SessionMedia& media, control::Session& session, control::ResizeHandshake& resizes,
                control::ClipboardRelay* clipboard, control::KeyLogging keyLogging);
  ChannelBinder(const ChannelBinder&) = delete;
  ChannelBinder& operator=(const ChannelBinder&) = delete;

  void Bind(const std::shared_ptr<webrtc::DataChannelInterface>& channel);
  // Releases at the desk the keys and buttons every channel's viewer left pressed.
  void ReleaseHeld();

 private:
  void bindControl(const std::shared_ptr<webrtc::DataChannelInterface>& channel);

  SessionMedia& media_;
  control::Session& session_;
  control::ResizeHandshake& resizes_;
  control::ClipboardRelay* const clipboard_;
  const control::KeyLogging keyLogging_;

  std::mutex mu_;
  std::shared_ptr<webrtc::DataChannelInterface>
      latest_;  // guarded by mu_; kept for the session's life
  std::vector<std::weak_ptr<control::Controller>> controllers_;  // guarded by mu_; one a channel
};

}  // namespace qv::rtc

// The control protocol of one data channel: decodes the browser's JSON commands into the
// channel's own message record and turns them into input events for the desk, resize requests,
// key-frame requests, replies on the same channel, or the end of the session.
//
// A message that cannot be decoded is logged and ignored: one malformed message must not end
// the session. Commands the protocol does not know, and binary messages, are ignored.
//
// Threads: one controller per channel, fed one message at a time (the channel's handler
// thread). Replies are sent from that thread. The session and the resize handshake are
// borrowed and must outlive the controller.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "common/error.h"
#include "rtc/control/clipboard_parts.h"
#include "rtc/control/held_input.h"
#include "rtc/control/message.h"
#include "rtc/control/resize_handshake.h"
#include "rtc/control/session.h"

namespace qv::rtc::control {

// Sends one text message on the channel the commands came on.
using ReplySender = std::function<Status(std::string_view text)>;
// Ends the process with the status; the agent's parent starts a fresh one.
using ProcessExit = std::function<void(int status)>;

void ExitProcess(int status);

// Key codes spell what the viewer types, passwords too: the key lines of the log show them only
// when asked for, to debug the keyboard path.
enum class KeyLogging { kHidden, kCodes };

class Controller {
 public:
  // How long typing text waits for a desk that reads nothing before it gives up the rest.
  static constexpr std::chrono::milliseconds kTextPatience{2000};

  Controller(Session& session, ResizeHandshake& resizes, ReplySender reply,
             ProcessExit exitProcess = ExitProcess, KeyLogging keyLogging = KeyLogging::kHidden,
             std::chrono::milliseconds textPatience = kTextPatience);

  void HandleText(std::string_view text);

  // Releases at the desk every key and mouse button this channel pressed and has not released:
  // for a channel that closes, or a connection that ends, while the viewer holds them. Safe from
  // any thread; once more does nothing.
  void ReleaseHeld();

  // The most characters one "text" command may type.
  static constexpr size_t kMaxTextCharacters = 4096;

 private:
  struct Scale {
    double x = 1;
    double y = 1;
  };

  Scale scale();
  // The browser's position truncated, scaled into the window, and truncated again.
  static int64_t Scaled(double coordinate, double factor);

  void click(bool doubleClick);
  void mouseButton(bool down);
  void mouseMove();
  void mouseTouchMove();
  void key(bool down);
  void text();
  void wheel();
  void horizontalWheel();
  void mouseScroll();
  void resize();
  void screenSize();
  void requestKeyFrame();
  void terminate();
  void clipboard();

  // A reply that must arrive: a failed send ends the process (status 1).
  void replyOrExit(const char* command, const nlohmann::json& data);

  Session& session_;
  ResizeHandshake& resizes_;
  const ReplySender reply_;
  const ProcessExit exitProcess_;
  const KeyLogging keyLogging_;
  const std::chrono::milliseconds textPatience_;
  WSSMessage message_;
  HeldInput held_;
  ClipboardAssembly clipboardParts_;  // the page's clipboard text in pieces
};

// {"command":<command>,"data":<data>} without white space; data's members in alphabetical order.
std::string ReplyText(const char* command, const nlohmann::json& data);

}  // namespace qv::rtc::control

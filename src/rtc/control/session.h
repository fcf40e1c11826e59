// What the control protocol needs of the connection whose channel it serves: the two sizes
// that pointer positions are scaled between, the streamer's key frame, and the means to end
// the session.
#pragma once

#include <functional>
#include <string_view>

#include "common/error.h"
#include "common/point.h"
#include "rtc/control/desk_clipboard.h"

namespace qv::rtc::control {

class Session {
 public:
  virtual ~Session() = default;

  // The connection's address, as the logs print it.
  virtual const void* Identity() = 0;

  // The desk's window size (the grabber's bounds) and the size of the encoded video.
  virtual Point WindowSize() const = 0;
  virtual Point VideoSize() const = 0;
  // Asks the current streamer for a key frame; nothing without one.
  virtual void RequestKeyFrame() = 0;
  // Closes the peer connection only: the streamers keep running until the session ends.
  [[nodiscard]] virtual Status ClosePeerConnection() = 0;
  // The lost-connection callback, or an empty function when none is set.
  virtual std::function<void()> LostConnectionCallback() = 0;
  // Where the page's clipboard text goes; none when the desk shares no clipboard.
  virtual DeskClipboard* Clipboard() { return nullptr; }
  // Counts one message of the channel by its command; empty for one that could not be read.
  virtual void CountCommand(std::string_view /*command*/) {}
};

}  // namespace qv::rtc::control

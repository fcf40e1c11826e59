// Where the control protocol puts the page's clipboard text (clipboard_relay.h hands it to the
// desk). Implementations say which threads may call them.
#pragma once

#include <string_view>

namespace qv::rtc::control {

class DeskClipboard {
 public:
  virtual ~DeskClipboard() = default;
  // Hands text to the desk and returns once the desk has it, or after a short wait for it.
  virtual void FromViewer(std::string_view text) = 0;
};

}  // namespace qv::rtc::control

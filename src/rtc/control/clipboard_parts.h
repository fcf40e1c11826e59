// Clipboard text on the control channel, which carries at most 64 KiB per message while a text
// may be 1 MiB: a text goes as one or more "clipboard" messages whose "data" holds a piece of it
// in "text", every piece but the last marked "more": true. A text that fits is the single message
// {"command":"clipboard","data":{"text":"..."}}. Pieces are cut between characters, so each is
// valid UTF-8 and valid JSON text on its own.
//
// Pure functions and plain values: distinct objects are safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qv::rtc::control {

// The largest clipboard message either way: what the agent tells the browser it takes, and well
// within what a browser takes.
inline constexpr size_t kClipboardMessageBytes = 65536;

// The replies that carry text (well-formed UTF-8), in order, each at most max_message_bytes long.
std::vector<std::string> ClipboardMessages(std::string_view text,
                                           size_t max_message_bytes = kClipboardMessageBytes);

// Joins the pieces of the page's clipboard commands on one channel.
class ClipboardAssembly {
 public:
  // The whole text once its last piece (more false) arrived, none while pieces are missing; fails
  // at the last piece of a text above 1 MiB, whose pieces are dropped as they come.
  [[nodiscard]] Result<std::optional<std::string>> Add(std::string_view piece, bool more);

 private:
  std::string text_;
  size_t bytes_ = 0;  // of the text so far, also of pieces dropped
};

}  // namespace qv::rtc::control

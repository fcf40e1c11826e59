#include "rtc/control/clipboard_parts.h"

#include <nlohmann/json.hpp>

#include "rtc/control/controller.h"
#include "shmem/clipboard_layout.h"

namespace qv::rtc::control {
namespace {

// What a byte of text costs inside a JSON string, at most: quotes and backslashes are escaped in
// two bytes, control characters in at most six.
size_t EscapedBytes(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte == '"' || byte == '\\') return 2;
  return byte < 0x20 ? 6 : 1;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

std::string Message(std::string_view piece, bool more) {
  nlohmann::json data = {{"text", piece}};
  if (more) data["more"] = true;
  return ReplyText("clipboard", data);
}

}  // namespace

std::vector<std::string> ClipboardMessages(std::string_view text, size_t max_message_bytes) {
  // A character's bytes stay together, so a piece may run up to three bytes past a cut.
  const size_t budget = max_message_bytes - Message("", true).size() - 3;
  std::vector<std::string> messages;
  size_t start = 0, cost = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    size_t bytes = EscapedBytes(text[at]);
    if (cost + bytes > budget && !IsContinuation(text[at])) {
      messages.push_back(Message(text.substr(start, at - start), true));
      start = at;
      cost = 0;
    }
    cost += bytes;
  }
  messages.push_back(Message(text.substr(start), false));
  return messages;
}

Result<std::optional<std::string>> ClipboardAssembly::Add(std::string_view piece, bool more) {
  bytes_ += piece.size();
  if (bytes_ <= shmem::kClipboardMaxBytes) text_.append(piece);
  if (more) return std::nullopt;
  size_t bytes = std::exchange(bytes_, 0);
  std::string text = std::exchange(text_, {});
  if (bytes > shmem::kClipboardMaxBytes) {
    return Fail(Sprintf("clipboard text of %zu bytes is above the limit of %u bytes", bytes,
                        shmem::kClipboardMaxBytes));
  }
  return text;
}

}  // namespace qv::rtc::control

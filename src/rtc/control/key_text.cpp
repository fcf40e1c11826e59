#include "rtc/control/key_text.h"

#include "common/utf8.h"

namespace qv::rtc::control {
namespace {

constexpr int64_t kControlCode = 17, kAltCode = 18, kAltGraphCode = 225;
constexpr int64_t kMetaLeftCode = 91, kMetaRightCode = 92, kFirefoxMetaCode = 224;

bool IsAsciiLetterOrDigit(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

}  // namespace

Modifier ModifierOf(int64_t keyCode, std::string_view key) {
  if (key == "Control") return Modifier::kControl;
  if (key == "Alt") return Modifier::kAlt;
  if (key == "AltGraph") return Modifier::kAltGraph;
  if (key == "Meta" || key == "OS") return Modifier::kMeta;
  if (!key.empty()) return Modifier::kNone;
  switch (keyCode) {
    case kControlCode:
      return Modifier::kControl;
    case kAltCode:
      return Modifier::kAlt;
    case kAltGraphCode:
      return Modifier::kAltGraph;
    case kMetaLeftCode:
    case kMetaRightCode:
    case kFirefoxMetaCode:
      return Modifier::kMeta;
    default:
      return Modifier::kNone;
  }
}

std::string PressText(std::string_view key, const Modifiers& held) {
  std::optional<char32_t> c = SingleCodePoint(key);
  if (!c || IsControlCharacter(*c)) return {};
  if (held.meta) return {};
  if (!held.altGraph && (held.control || held.alt)) {
    const bool windowsAltGraph = held.control && held.alt && !IsAsciiLetterOrDigit(*c);
    if (!windowsAltGraph) return {};
  }
  return std::string(key);
}

}  // namespace qv::rtc::control

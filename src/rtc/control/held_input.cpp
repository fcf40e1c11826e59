#include "rtc/control/held_input.h"

namespace qv::rtc::control {

void HeldInput::PressKey(int64_t keyCode, Modifier modifier, std::string text) {
  std::lock_guard lock(heldMu);
  auto held = keys.find(keyCode);
  if (held != keys.end()) {
    held->second = {modifier, std::move(text)};
  } else if (keys.size() < kMaxKeys) {
    keys.emplace(keyCode, Key{modifier, std::move(text)});
  }
}

std::string HeldInput::ReleaseKey(int64_t keyCode) {
  std::lock_guard lock(heldMu);
  auto held = keys.find(keyCode);
  if (held == keys.end()) return {};
  std::string text = std::move(held->second.text);
  keys.erase(held);
  return text;
}

void HeldInput::PressButton(int64_t button) {
  std::lock_guard lock(heldMu);
  if (buttons.size() < kMaxButtons) buttons.insert(button);
}

void HeldInput::ReleaseButton(int64_t button) {
  std::lock_guard lock(heldMu);
  buttons.erase(button);
}

Modifiers HeldInput::HeldModifiers() const {
  Modifiers held;
  std::lock_guard lock(heldMu);
  for (const auto& [code, key] : keys) {
    switch (key.modifier) {
      case Modifier::kControl:
        held.control = true;
        break;
      case Modifier::kAlt:
        held.alt = true;
        break;
      case Modifier::kMeta:
        held.meta = true;
        break;
      case Modifier::kAltGraph:
        held.altGraph = true;
        break;
      case Modifier::kNone:
        break;
    }
  }
  return held;
}

HeldInput::Left HeldInput::TakeAll() {
  Left left;
  std::lock_guard lock(heldMu);
  for (auto& [code, key] : keys) left.keys.emplace_back(code, std::move(key.text));
  left.buttons.assign(buttons.begin(), buttons.end());
  keys.clear();
  buttons.clear();
  return left;
}

}  // namespace qv::rtc::control

#include "rtc/control/held_input.h"

namespace qv::rtc::control {

void HeldInput::PressKey(int64_t keyCode, Modifier modifier, std::string text) {
  std::lock_guard lock(heldMu_);
  auto held = keys_.find(keyCode);
  if (held != keys_.end()) {
    held->second = {modifier, std::move(text)};
  } else if (keys_.size() < kMaxKeys) {
    keys_.emplace(keyCode, Key{modifier, std::move(text)});
  }
}

std::string HeldInput::ReleaseKey(int64_t keyCode) {
  std::lock_guard lock(heldMu_);
  auto held = keys_.find(keyCode);
  if (held == keys_.end()) return {};
  std::string text = std::move(held->second.text);
  keys_.erase(held);
  return text;
}

void HeldInput::PressButton(int64_t button) {
  std::lock_guard lock(heldMu_);
  if (buttons_.size() < kMaxButtons) buttons_.insert(button);
}

void HeldInput::ReleaseButton(int64_t button) {
  std::lock_guard lock(heldMu_);
  buttons_.erase(button);
}

Modifiers HeldInput::HeldModifiers() const {
  Modifiers held;
  std::lock_guard lock(heldMu_);
  for (const auto& [code, key] : keys_) {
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
  std::lock_guard lock(heldMu_);
  for (auto& [code, key] : keys_) left.keys.emplace_back(code, std::move(key.text));
  left.buttons.assign(buttons_.begin(), buttons_.end());
  keys_.clear();
  buttons_.clear();
  return left;
}

}  // namespace qv::rtc::control

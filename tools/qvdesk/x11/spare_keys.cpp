#include "qvdesk/x11/spare_keys.h"

namespace qv::desk::x11 {

SpareKeys::SpareKeys(std::vector<unsigned> codes)
    : codes_(std::move(codes)), spares_(codes_.size()) {}

std::optional<SpareKeys::Binding> SpareKeys::Bind(uint32_t keysym, Clock::time_point now) {
  for (size_t i = 0; i < spares_.size(); ++i) {
    if (spares_[i].keysym != keysym) continue;
    spares_[i].used = now;
    return Binding{codes_[i], false};
  }
  // An empty spare counts as unused since ever.
  auto lastUse = [](const Spare& spare) {
    return spare.keysym == 0 ? Clock::time_point::min() : spare.used;
  };
  std::optional<size_t> pick;
  for (size_t i = 0; i < spares_.size(); ++i) {
    if (spares_[i].held > 0) continue;
    if (!pick || lastUse(spares_[i]) < lastUse(spares_[*pick])) pick = i;
  }
  if (!pick) return std::nullopt;
  spares_[*pick] = {keysym, now, 0};
  return Binding{codes_[*pick], true};
}

void SpareKeys::Press(unsigned code) {
  if (Spare* spare = find(code)) ++spare->held;
}

void SpareKeys::Release(unsigned code) {
  if (Spare* spare = find(code); spare && spare->held > 0) --spare->held;
}

std::vector<unsigned> SpareKeys::TakeIdle(Clock::time_point now) {
  std::vector<unsigned> idle;
  for (size_t i = 0; i < spares_.size(); ++i) {
    Spare& spare = spares_[i];
    if (spare.keysym == 0 || spare.held > 0 || now - spare.used < kIdle) continue;
    spare.keysym = 0;
    idle.push_back(codes_[i]);
  }
  return idle;
}

SpareKeys::Spare* SpareKeys::find(unsigned code) {
  for (size_t i = 0; i < codes_.size(); ++i) {
    if (codes_[i] == code) return &spares_[i];
  }
  return nullptr;
}

}  // namespace qv::desk::x11

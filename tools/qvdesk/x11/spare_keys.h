// Spare key codes (ones the keymap leaves empty) that carry, for a while, a keysym the keymap
// lacks, so that any character can be typed. Clients read the new mapping only after its
// MappingNotify reaches them, possibly after the key event, so a binding is not undone right
// after its key is released: the spares are used in turn, the one unused longest taken again
// first, and a binding is given back only when its spare is taken for another keysym or the
// desk has typed no such character for kIdle. A spare whose key is held is never taken.
// Plain bookkeeping without X; not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace qv::desk::x11 {

class SpareKeys {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kIdle{2};

  explicit SpareKeys(std::vector<unsigned> codes);

  struct Binding {
    unsigned code;
    bool rebind;  // the code must be given the keysym now
  };
  // The spare that carries keysym: the one that already does, else the one unused longest
  // among those not held. None when there is no spare or every one is held.
  std::optional<Binding> Bind(uint32_t keysym, Clock::time_point now);
  void Press(unsigned code);
  void Release(unsigned code);

  // The spares bound and unused since kIdle before now and not held: they are empty again, and
  // the caller gives them back their empty mapping.
  std::vector<unsigned> TakeIdle(Clock::time_point now);

  const std::vector<unsigned>& codes() const { return codes_; }

 private:
  struct Spare {
    uint32_t keysym = 0;  // 0: empty
    Clock::time_point used{};
    unsigned held = 0;
  };
  Spare* find(unsigned code);

  std::vector<unsigned> codes_;
  std::vector<Spare> spares_;  // one per code
};

}  // namespace qv::desk::x11

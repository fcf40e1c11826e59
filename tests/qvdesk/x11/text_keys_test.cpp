// Typing characters on the X11 desk without X: the keysym of a character, where the keymap has
// it, and the spare keys that carry the others.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "qvdesk/x11/char_keysym.h"
#include "qvdesk/x11/keymap.h"
#include "qvdesk/x11/spare_keys.h"

namespace qv::desk::x11 {
namespace {

TEST(CharKeySymTest, Latin1IsTheCodePointNamedKeysymsElseUnicode) {
  struct Case {
    char32_t c;
    uint32_t keysym;
  };
  const Case cases[] = {
      {U'a', XK_a},
      {U'H', XK_H},
      {U'!', XK_exclam},
      {U'@', XK_at},
      {U' ', XK_space},
      {U'\u00e9', XK_eacute},
      {U'\u00df', XK_ssharp},
      {U'\u00a0', XK_nobreakspace},
      {U'\u20ac', XK_EuroSign},      // named outside Latin-1
      {U'\u0105', XK_aogonek},       // Latin-2
      {U'\u03b1', XK_Greek_alpha},   //
      {U'\u0436', XK_Cyrillic_zhe},  //
      {U'\u65e5', 0x010065e5},       // 日 has no name: the Unicode keysym
      {U'\U0001f600', 0x0101f600},   // beyond the 16-bit plane too
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterKeySym(c.c), c.keysym) << "U+" << std::hex << static_cast<uint32_t>(c.c);
  }
}

// Three keys of a US-like map with two keysyms each, an empty code, and a key whose '@' is only
// at AltGr's level (index 4 of the core mapping, as a German keyboard's q has it).
Keymap SmallMap() {
  Keymap map{10, 5, {}};
  auto add = [&](std::vector<uint32_t> syms) {
    syms.resize(5, 0);
    map.syms.insert(map.syms.end(), syms.begin(), syms.end());
  };
  add({XK_a, XK_A});               // 10
  add({XK_2, XK_at});              // 11
  add({});                         // 12
  add({XK_q, XK_Q, 0, 0, XK_at});  // 13
  add({XK_exclam, XK_1});          // 14: a keymap where '!' is plain
  return map;
}

TEST(KeymapTest, FindsTheKeyAndTheLevelOfAKeysym) {
  const Keymap map = SmallMap();
  struct Case {
    uint32_t keysym;
    std::optional<unsigned> code;
    bool shift;
  };
  const Case cases[] = {
      {XK_a, 10, false},      {XK_A, 10, true}, {XK_at, 11, true},       // level 2 before AltGr's
      {XK_exclam, 14, false}, {XK_1, 14, true}, {XK_eacute, {}, false},  // not in the map
      {0, {}, false},
  };
  for (const Case& c : cases) {
    std::optional<KeyPlace> place = FindKey(map, c.keysym);
    ASSERT_EQ(place.has_value(), c.code.has_value()) << c.keysym;
    if (!place) continue;
    EXPECT_EQ(place->code, *c.code) << c.keysym;
    EXPECT_EQ(place->shift, c.shift) << c.keysym;
  }
  EXPECT_FALSE(FindKey(map, XK_a, {10}));  // a spare's own binding is not the keymap's
  EXPECT_EQ(map.EmptyCodes(), std::vector<unsigned>{12});
  EXPECT_EQ(map.max_code(), 14u);
  EXPECT_EQ(map.At(99, 0), 0u);
}

TEST(SpareKeysTest, BindsInTurnAndReusesABindingStillInPlace) {
  using namespace std::chrono_literals;
  const SpareKeys::Clock::time_point t0{};
  SpareKeys spares({200, 201, 202});
  struct Step {
    uint32_t keysym;
    std::chrono::milliseconds at;
    unsigned code;
    bool rebind;
  };
  const Step steps[] = {
      {XK_eacute, 0ms, 200, true},  // empty spares first
      {XK_EuroSign, 1ms, 201, true}, {0x010065e5, 2ms, 202, true},
      {XK_eacute, 3ms, 200, false},   // still bound: no new mapping, no MappingNotify
      {XK_ssharp, 4ms, 201, true},    // all bound: the one unused longest (€, 1 ms) goes
      {XK_EuroSign, 5ms, 202, true},  // then 日's (2 ms), not é's, used again at 3 ms
  };
  for (const Step& s : steps) {
    std::optional<SpareKeys::Binding> binding = spares.Bind(s.keysym, t0 + s.at);
    ASSERT_TRUE(binding) << s.keysym;
    EXPECT_EQ(binding->code, s.code) << s.keysym;
    EXPECT_EQ(binding->rebind, s.rebind) << s.keysym;
  }
}

TEST(SpareKeysTest, AHeldSpareIsNeverTakenNorGivenBack) {
  const SpareKeys::Clock::time_point t0{};
  SpareKeys spares({200, 201});
  ASSERT_EQ(spares.Bind(XK_eacute, t0)->code, 200u);
  spares.Press(200);  // the viewer holds é
  ASSERT_EQ(spares.Bind(XK_EuroSign, t0)->code, 201u);
  spares.Press(201);
  EXPECT_FALSE(spares.Bind(XK_ssharp, t0));  // both held
  EXPECT_EQ(spares.TakeIdle(t0 + SpareKeys::kIdle * 2), std::vector<unsigned>{});
  spares.Release(201);
  EXPECT_EQ(spares.Bind(XK_ssharp, t0)->code, 201u);
  EXPECT_FALSE(SpareKeys({}).Bind(XK_eacute, t0));
}

TEST(SpareKeysTest, BindingsUnusedForAWhileAreGivenBack) {
  const SpareKeys::Clock::time_point t0{};
  SpareKeys spares({200, 201, 202});
  (void)spares.Bind(XK_eacute, t0);
  (void)spares.Bind(XK_EuroSign, t0 + SpareKeys::kIdle / 2);
  EXPECT_EQ(spares.TakeIdle(t0 + SpareKeys::kIdle / 2), std::vector<unsigned>{});
  EXPECT_EQ(spares.TakeIdle(t0 + SpareKeys::kIdle), std::vector<unsigned>{200});
  EXPECT_EQ(spares.TakeIdle(t0 + SpareKeys::kIdle), std::vector<unsigned>{});  // once
  EXPECT_EQ(spares.TakeIdle(t0 + SpareKeys::kIdle * 2), std::vector<unsigned>{201});
  // Given back, é needs its mapping again.
  EXPECT_TRUE(spares.Bind(XK_eacute, t0 + SpareKeys::kIdle * 2)->rebind);
}

}  // namespace
}  // namespace qv::desk::x11

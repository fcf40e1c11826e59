#include "common/callback_slot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(CallbackSlotTest, CallsTheLatestCallbackAndNothingBeforeOne) {
  CallbackSlot<const std::string&> slot;
  slot("before any callback");  // nothing to run
  std::vector<std::string> seen;
  slot.Set([&](const std::string& text) { seen.push_back("first " + text); });
  slot("a");
  slot.Set([&](const std::string& text) { seen.push_back("second " + text); });
  slot("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"first a", "second b"}));
}

// The callback runs outside the slot's lock: one that replaces itself (a one-shot handler) or
// calls the slot again must not deadlock.
TEST(CallbackSlotTest, ACallbackMaySetTheSlotAndCallItAgain) {
  CallbackSlot<int> slot;
  std::vector<int> seen;
  slot.Set([&](int n) {
    seen.push_back(n);
    slot.Set([&](int m) { seen.push_back(-m); });
    slot(n + 1);
  });
  slot(1);
  slot(5);
  EXPECT_EQ(seen, (std::vector<int>{1, -2, -5}));
}

}  // namespace
}  // namespace qv

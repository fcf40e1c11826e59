#include "qvsignal/limits.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace qv::signal_server {
namespace {

using boost::asio::ip::make_address;

struct FakeLink : Peer {
  void Send(std::string) override {}
  void Close() override { ++closes; }
  int closes = 0;
};

// What the limits count their refusals into, by the cap that refused.
struct Refusals {
  uint64_t Of(std::string_view reason) { return counters.For(reason).Value(); }
  LabeledCounters counters{"reason", {"links", "per_address", "opening", "other"}};
};

TEST(LinkLimitsTest, CapsAllLinksAndEachAddressUntilASlotEnds) {
  Refusals refusals;
  LinkLimits limits({.links = 3, .per_address = 2, .opening = 10}, refusals.counters);
  const auto a = make_address("192.0.2.1");
  const auto b = make_address("2001:db8::1");
  auto a1 = limits.Enter(a);
  auto a2 = limits.Enter(a);
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(limits.Enter(a)) << "a third link from one address";
  auto b1 = limits.Enter(b);
  ASSERT_TRUE(b1);
  EXPECT_FALSE(limits.Enter(make_address("192.0.2.2"))) << "a fourth link in all";

  b1.reset();
  EXPECT_FALSE(limits.Enter(a)) << "the address is still at its cap";
  auto c1 = limits.Enter(make_address("192.0.2.3"));
  EXPECT_TRUE(c1);
  a1.reset();
  EXPECT_TRUE(limits.Enter(a));
  EXPECT_EQ(limits.links(), 2u) << "the slot above ended at once";
  EXPECT_EQ(refusals.Of("per_address"), 2u);
  EXPECT_EQ(refusals.Of("links"), 1u);
  EXPECT_EQ(refusals.Of("opening"), 0u);
}

TEST(LinkLimitsTest, ANewLinkClosesTheOldestStillOpening) {
  Refusals refusals;
  LinkLimits limits({.links = 10, .per_address = 10, .opening = 2}, refusals.counters);
  const auto address = make_address("192.0.2.1");
  auto links = std::vector<std::shared_ptr<FakeLink>>{};
  auto slots = std::vector<std::unique_ptr<LinkLimits::Slot>>{};
  auto enter = [&] {
    links.push_back(std::make_shared<FakeLink>());
    slots.push_back(limits.Enter(address));
    slots.back()->Watch(links.back());
  };
  enter();             // 0
  enter();             // 1
  slots[0]->Opened();  // a WebSocket now: never closed for room
  enter();             // 2
  EXPECT_EQ(links[0]->closes, 0);
  EXPECT_EQ(links[1]->closes, 0);
  enter();  // 3: 1 is the oldest still opening
  EXPECT_EQ(links[1]->closes, 1);
  enter();  // 4
  EXPECT_EQ(links[2]->closes, 1);
  EXPECT_EQ(limits.opening(), 2u);
  EXPECT_EQ(limits.links(), 5u) << "a closed link counts until its slot ends";

  // The closed links end later; their slots give back only what they still hold.
  slots[1].reset();
  slots[2].reset();
  EXPECT_EQ(limits.opening(), 2u);
  EXPECT_EQ(limits.links(), 3u);
  slots[3]->Opened();
  enter();  // 5: room without closing anyone
  EXPECT_EQ(links[4]->closes, 0);
  EXPECT_EQ(refusals.Of("opening"), 2u);
  EXPECT_EQ(refusals.Of("links") + refusals.Of("per_address"), 0u);
}

}  // namespace
}  // namespace qv::signal_server

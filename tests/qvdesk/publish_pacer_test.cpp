#include "qvdesk/publish_pacer.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qv::desk {
namespace {

using namespace std::chrono_literals;
using Clock = PublishPacer::Clock;

const Clock::time_point kT0 = Clock::time_point(1h);

TEST(PublishPacerTest, NothingIsDueUntilAChange) {
  PublishPacer pacer(2ms);
  EXPECT_FALSE(pacer.Due());
  pacer.Taken(kT0, 30);
  EXPECT_FALSE(pacer.Due());
}

// A change after a still spell goes out after the coalescing window alone; changes that follow
// it within the window wait for the first one's time, not their own.
TEST(PublishPacerTest, AChangeAfterAStillSpellIsDueAfterTheCoalescingWindow) {
  PublishPacer pacer(2ms);
  pacer.Taken(kT0, 30);
  pacer.Changed(kT0 + 1s);
  pacer.Changed(kT0 + 1s + 1ms);
  EXPECT_EQ(pacer.Due(), kT0 + 1s + 2ms);
}

// Changes that come faster than the frame rate go out one frame period apart, whatever the rate
// the agent asks for at the time.
TEST(PublishPacerTest, ChangesGoOutNoSoonerThanOneFramePeriodApart) {
  struct Case {
    uint32_t fps;
    Clock::duration period;
  };
  for (Case c : {Case{30, 33'333'333ns}, Case{60, 16'666'666ns}, Case{1, 1s}, Case{0, 1s}}) {
    SCOPED_TRACE(c.fps);
    PublishPacer pacer(2ms);
    pacer.Taken(kT0, c.fps);
    pacer.Changed(kT0 + 1ms);
    EXPECT_EQ(pacer.Due(), kT0 + c.period);
    pacer.Taken(kT0 + c.period, c.fps);
    EXPECT_FALSE(pacer.Due());
    pacer.Changed(kT0 + c.period + c.period);  // later than a period: the window alone
    EXPECT_EQ(pacer.Due(), kT0 + 2 * c.period + 2ms);
  }
}

}  // namespace
}  // namespace qv::desk

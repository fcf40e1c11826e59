#include "qvsignal/budget.h"

#include <gtest/gtest.h>

namespace qv::signal_server {
namespace {

using std::chrono::seconds;

TEST(BudgetTest, AllowsAMinutesWorthAtOnceThenOneEachShareOfAMinute) {
  const auto start = Budget::Clock::time_point{} + std::chrono::hours(5);
  Budget budget(3);  // one every 20 s
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.Take(start)) << i;
  EXPECT_FALSE(budget.Take(start));
  EXPECT_FALSE(budget.Take(start + seconds(19)));
  EXPECT_TRUE(budget.Take(start + seconds(20)));
  EXPECT_FALSE(budget.Take(start + seconds(20)));
  // A long quiet time fills it up to a minute's worth, no further.
  const auto later = start + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.Take(later)) << i;
  EXPECT_FALSE(budget.Take(later));
}

}  // namespace
}  // namespace qv::signal_server

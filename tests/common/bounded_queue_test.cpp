/*
 * Checks a fixed-capacity queue from both ends: a full or closed queue gives a refused item back
 * to the producer, and a consumer still receives what was queued before the close, then nullopt.
 */
#include "common/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

TEST(BoundedQueueTest, RefusesOffersWhenFullAndHandsTheItemBack) {
  BoundedQueue<int> queue(2);
  EXPECT_FALSE(queue.TryPush(1).has_value());
  EXPECT_FALSE(queue.TryPush(2).has_value());
  EXPECT_EQ(queue.TryPush(3), 3);
  EXPECT_EQ(queue.TryPop(), 1);
  EXPECT_EQ(queue.TryPop(), 2);
  EXPECT_EQ(queue.TryPop(), std::nullopt);
}

TEST(BoundedQueueTest, CloseWakesAWaitingReceiverAfterItDrainedWhatWasLeft) {
  BoundedQueue<int> queue(4);
  ASSERT_FALSE(queue.TryPush(7).has_value());
  std::optional<int> first, second;
  // Whether the receiver reaches Pop before or after Close, it must see 7 and then nullopt, so the
  // test needs no sleep.
  std::thread receiver([&] {
    first = queue.Pop();
    second = queue.Pop();
  });
  queue.Close();
  receiver.join();
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, std::nullopt);
  EXPECT_EQ(queue.TryPush(8), 8);
}

}  // namespace
}  // namespace qv

/*
 * Exercises the pool's lend, put and get calls through contents and sizes, without asserting that
 * a returned buffer is the one handed out again.
 */
#include "common/buffer_pool.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(BufferPoolTest, LendsPooledBufferWhenLargeEnoughElseOneOfExactSize) {
  BufferPool pool(16);
  const std::vector<uint8_t> small(10, 1), large(40, 2);

  Bytes first = pool.Lend(small.data(), small.size());
  EXPECT_EQ(first, small);
  EXPECT_GE(first.capacity(), 16u);  // a new pool buffer of the pool's size
  pool.Put(std::move(first));

  Bytes second = pool.Lend(large.data(), large.size());
  EXPECT_EQ(second, large);
  EXPECT_EQ(second.size(), 40u);
}

TEST(BufferPoolTest, IgnoresEmptyBuffers) {
  BufferPool pool(8);
  // Were the empty buffer kept, Get could hand it out with size 0 instead of 8.
  pool.Put({});
  EXPECT_EQ(pool.Get().size(), 8u);
}

}  // namespace
}  // namespace qv

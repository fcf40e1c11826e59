#include "encoders/pools.h"

#include <gtest/gtest.h>

#include <functional>
#include <numeric>

namespace qv::encoders {
namespace {

TEST(PayloadPoolsTest, EachKindMakesBuffersOfItsOwnSize) {
  const struct {
    const char* kind;
    BufferPool& pool;
    size_t size;
  } cases[] = {
      {"delta", DeltaPayloadPool(), 2097152},
      {"mjpeg", MJPEGPayloadPool(), 1048576},
      {"screenshare", ScreenSharePayloadPool(), 1048576},
      {"x264", X264PayloadPool(), 524288},
      {"h264 hardware", H264HardwarePayloadPool(), 1048576},
  };
  for (const auto& c : cases) EXPECT_EQ(c.pool.new_size(), c.size) << c.kind;
  EXPECT_NE(&MJPEGPayloadPool(), &ScreenSharePayloadPool());
}

// A private pool of the x264 size, so buffers other tests left behind cannot interfere.
TEST(PayloadPoolsTest, LendReusesAReturnedBufferThatCanHoldThePayload) {
  BufferPool pool(kX264PoolBufferSize);
  Bytes data(kX264PoolBufferSize + 1);
  std::iota(data.begin(), data.end(), uint8_t{0});

  Bytes small = pool.Lend(data.data(), 1000);
  EXPECT_EQ(small.size(), 1000u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), data.begin()));
  const uint8_t* storage = small.data();
  pool.Put(std::move(small));

  Bytes again = pool.Lend(data.data(), 4000);
  EXPECT_EQ(again.size(), 4000u);
  EXPECT_EQ(again.data(), storage);  // the returned buffer, not a new one
  pool.Put(std::move(again));

  // Too big for any pooled buffer: a new one of exactly the payload's length.
  Bytes big = pool.Lend(data.data(), data.size());
  EXPECT_EQ(big.size(), data.size());
  EXPECT_NE(big.data(), storage);
  EXPECT_EQ(big, data);
}

}  // namespace
}  // namespace qv::encoders

#include "rtc/webrtc/internal/pooled_bytes.h"

#include <gtest/gtest.h>

namespace qv::rtc::webrtc::internal {
namespace {

// GLib sends from the pool's buffer itself and gives it back once the last holder lets go: the
// sender's reference goes right after the send, webrtcbin's when SCTP has taken the message.
TEST(PooledBytesTest, GLibReadsThePoolBufferAndGivesItBackWhenDone) {
  BufferPool pool(64, 4);
  Bytes buffer = pool.Get();
  buffer[0] = 0x5A;
  const uint8_t* at = buffer.data();

  GBytes* bytes = PooledBytes(std::move(buffer), 10, pool);
  gsize size = 0;
  EXPECT_EQ(g_bytes_get_data(bytes, &size), at);
  EXPECT_EQ(size, 10u);
  GBytes* sending = g_bytes_ref(bytes);
  g_bytes_unref(bytes);
  Bytes meanwhile = pool.Get();
  EXPECT_NE(meanwhile.data(), at);

  g_bytes_unref(sending);
  Bytes back = pool.Get();
  EXPECT_EQ(back.data(), at);
  EXPECT_EQ(back.size(), 64u);
  EXPECT_EQ(back[0], 0x5A);
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

/*
 * Checks that the pools reuse buffers and hand them out at full length whatever was returned,
 * comparing data addresses to tell a reused buffer from a fresh one.
 */
#include "audio/pool.h"

#include <gtest/gtest.h>

namespace qv::audio {
namespace {

TEST(AudioPoolTest, KeepsOnlyByteFramesOfExactlyOneFrame) {
  Bytes frame(kFrameBytes);
  const uint8_t* kept = frame.data();
  ReturnByteFrame(std::move(frame));
  Bytes again = GetByteFrame();
  EXPECT_EQ(again.data(), kept);

  // Around the exact size, one byte either way must be dropped, or a later user would get a frame
  // of the wrong length.
  for (size_t size : {size_t{0}, kFrameBytes - 1, kFrameBytes + 1}) {
    Bytes odd(size);
    const uint8_t* dropped = odd.data();
    ReturnByteFrame(std::move(odd));
    Bytes next = GetByteFrame();
    EXPECT_EQ(next.size(), kFrameBytes) << "returned " << size << " bytes";
    // An empty vector need not own memory, so its address proves nothing.
    if (size > 0) {
      EXPECT_NE(next.data(), dropped) << "returned " << size << " bytes";
    }
    ReturnByteFrame(std::move(next));
  }
}

TEST(AudioPoolTest, PacketBuffersComeBackFullLengthAfterUse) {
  Bytes packet = GetPacketBuffer();
  ASSERT_EQ(packet.size(), kMaxPacketBytes);
  packet.resize(12);  // an encoded packet is cut to its length
  ReturnPacketBuffer(std::move(packet));
  EXPECT_EQ(GetPacketBuffer().size(), kMaxPacketBytes);
}

}  // namespace
}  // namespace qv::audio

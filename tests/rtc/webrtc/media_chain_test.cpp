// What the media chain's elements send for the samples written to a track.
#include "rtc/webrtc/internal/media_chain.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <vector>

#include "rtc/webrtc/sink_pipeline.h"

namespace qv::rtc::webrtc::internal {
namespace {

struct RtpPacket {
  size_t payload_bytes;
  bool marker;
  uint32_t timestamp;
};

std::vector<RtpPacket> Parse(const std::vector<GstBuffer*>& buffers) {
  std::vector<RtpPacket> packets;
  for (GstBuffer* buffer : buffers) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    EXPECT_TRUE(gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp));
    packets.push_back({gst_rtp_buffer_get_payload_len(&rtp), gst_rtp_buffer_get_marker(&rtp) != 0,
                       gst_rtp_buffer_get_timestamp(&rtp)});
    gst_rtp_buffer_unmap(&rtp);
    gst_buffer_unref(buffer);
  }
  return packets;
}

// libopus's DTX packets (at most two bytes: "nothing to transmit") stay off the wire, and the
// packet after a gap carries the marker and the timestamp of its own time, so that the browser
// plays the sound that follows silence where it belongs.
TEST(MediaChainTest, OpusDtxPacketsAreNotSent) {
  ChainParams params;
  params.kind = MediaKind::kAudio;
  params.encoding_name = "OPUS";
  params.clock_rate = 48000;
  params.channels = 2;
  params.payload_type = 111;
  params.ssrc = 1234;
  Result<std::string> chain = ChainDescription(params);
  ASSERT_TRUE(chain) << chain.error().message();
  SinkPipeline sink(*chain + " ! appsink name=sink sync=false");
  ASSERT_TRUE(sink.pipeline());
  sink.Play();
  constexpr GstClockTime kPacket = 20 * GST_MSECOND;
  const size_t sizes[] = {80, 80, 1, 1, 1, 3, 1, 2, 80};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    std::vector<uint8_t> packet(sizes[i], 0);
    packet[0] = 0xFC;  // TOC: CELT, fullband, 20 ms, stereo, one frame
    sink.Push(packet, i * kPacket, kPacket);
  }
  std::vector<RtpPacket> sent = Parse(sink.Finish());
  ASSERT_EQ(sent.size(), 4u);
  const size_t index[] = {0, 1, 5, 8};  // of the samples that were sent
  const bool marker[] = {true, false, true, true};
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sent[i].payload_bytes, sizes[index[i]]);
    EXPECT_EQ(sent[i].marker, marker[i]);
    EXPECT_EQ(sent[i].timestamp - sent[0].timestamp, index[i] * 960);
  }
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

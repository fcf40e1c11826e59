// The playout-delay header extension: its bytes, the offer's id for it, and that a payloader
// given the extension carries it in every packet.
#include "rtc/webrtc/internal/playout_delay.h"

#include <gmock/gmock.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <vector>

#include "rtc/webrtc/internal/gst_util.h"
#include "rtc/webrtc/sink_pipeline.h"

namespace qv::rtc::webrtc::internal {
namespace {

using std::chrono::milliseconds;
using Bytes = std::array<uint8_t, 3>;

// Each delay takes 12 bits, min first. For 100 and 1000 ms the units are 10 (0x00A) and 100
// (0x064), which pack to 00 A0 64. The middle byte holds the low four bits of min and the high
// four bits of max. Division rounds down, so 15 ms is one unit, and larger values stop at 0xFFF.
TEST(PlayoutDelayTest, BytesHoldMinAndMaxInTenMillisecondUnits) {
  struct Case {
    int64_t min_ms, max_ms;
    Bytes bytes;
  };
  for (const Case& c : {
           Case{0, 0, {0x00, 0x00, 0x00}},          // render at once
           Case{100, 1000, {0x00, 0xA0, 0x64}},     // 10 and 100 units
           Case{15, 0, {0x00, 0x10, 0x00}},         // whole units only
           Case{40950, 99999, {0xFF, 0xFF, 0xFF}},  // 4095 units at most
           Case{2560, 10, {0x10, 0x00, 0x01}},      // min's low nibble shares a byte with max
       }) {
    EXPECT_EQ(PlayoutDelayBytes(milliseconds(c.min_ms), milliseconds(c.max_ms)), c.bytes)
        << c.min_ms << "/" << c.max_ms;
  }
}

// The URI must match as a whole word, so the one ending in "-not" gives no id, while a direction
// after the id or text after the URI is ignored. Ids 0 and 15 are reserved in the one-byte header
// form, and 256 does not fit in the byte that holds an id; 200 is accepted.
TEST(PlayoutDelayTest, TakesTheOffersIdOnlyForItsOwnUri) {
  const std::string uri(kPlayoutDelayUri);
  struct Case {
    std::string extmap;
    std::optional<uint8_t> id;
  };
  for (const Case& c : {
           Case{"9 " + uri, 9},
           Case{"6/sendrecv " + uri, 6},
           Case{"200 " + uri + " extra", 200},
           Case{"3 urn:ietf:params:rtp-hdrext:toffset", std::nullopt},
           Case{"4 " + uri + "-not", std::nullopt},
           Case{"15 " + uri, std::nullopt},
           Case{"0 " + uri, std::nullopt},
           Case{"256 " + uri, std::nullopt},
           Case{"x " + uri, std::nullopt},
           Case{uri, std::nullopt},
       }) {
    MediaDescription media;
    // Another extension comes first, so a lookup that stopped at the first extmap attribute would
    // miss the one under test.
    media.attributes = {{"extmap", "2 urn:ietf:params:rtp-hdrext:ssrc-audio-level"},
                        {"extmap", c.extmap}};
    EXPECT_EQ(PlayoutDelayExtensionId(media), c.id) << c.extmap;
  }
}

// appsrc -> rtph264pay -> appsink, with the extension added the way the media chain adds it.
std::vector<GstBuffer*> PayloadOneFrame(uint8_t id) {
  SinkPipeline sink(
      "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au ! "
      "rtph264pay mtu=200 pt=102 ! appsink name=sink sync=false");
  if (!sink.pipeline()) return {};
  EXPECT_TRUE(AddPlayoutDelay(GST_BIN(sink.pipeline()), id));
  sink.Play();
  // One access unit of two NAL units, large enough for several packets.
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0, 0, 0, 1, 0x65};
  frame.resize(700, 0x5A);
  sink.Push(frame, 0, GST_CLOCK_TIME_NONE);
  return sink.Finish();
}

TEST(PlayoutDelayTest, EveryPacketOfTheFrameCarriesZeroDelayUnderTheOffersId) {
  std::vector<GstBuffer*> packets = PayloadOneFrame(9);
  // At least three packets, so the loop checks fragments of a split frame and not just a single
  // packet.
  ASSERT_GT(packets.size(), 2u);
  for (GstBuffer* packet : packets) {
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    ASSERT_TRUE(gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp));
    gpointer data = nullptr;
    guint size = 0;
    // Asks for the first extension with id 9 in the one-byte header form. The size is checked
    // before the three bytes are read.
    ASSERT_TRUE(gst_rtp_buffer_get_extension_onebyte_header(&rtp, 9, 0, &data, &size));
    ASSERT_EQ(size, 3u);
    const auto* bytes = static_cast<const uint8_t*>(data);
    EXPECT_EQ(Bytes({bytes[0], bytes[1], bytes[2]}), Bytes({0, 0, 0}));
    gst_rtp_buffer_unmap(&rtp);
    gst_buffer_unref(packet);
  }
}

TEST(PlayoutDelayTest, AChainWithoutPayloaderTakesNoExtension) {
  EnsureGstInitialized();
  GstElement* bin = gst_parse_bin_from_description("identity ! queue", TRUE, nullptr);
  ASSERT_NE(bin, nullptr);
  // A newly parsed bin has a floating reference. Sinking it makes this test the owner, so the
  // unref below frees the bin.
  gst_object_ref_sink(bin);
  EXPECT_FALSE(AddPlayoutDelay(GST_BIN(bin), 9));
  gst_object_unref(bin);
}

}  // namespace
}  // namespace qv::rtc::webrtc::internal

/*
 * Tests two steps of codec negotiation: which codecs a MediaEngine accepts and finds again, and
 * how a registered codec is paired with a payload type from a parsed offer. The offer tests share
 * a fixture that parses Chrome's offer anew for each test, so a test may edit its own copy.
 * Indices into the offer's media rely on section 0 being video and section 1 being audio.
 */
#include "rtc/webrtc/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtc/webrtc/chrome_offer.h"
#include "rtc/webrtc/internal/codec_match.h"

namespace qv::rtc::webrtc {
namespace {

using ::testing::HasSubstr;

// Both video codecs carry payload type 96, so one engine cannot hold the two as they stand;
// RefusesCodecsItCannotUse relies on that clash.
const CodecParameters kH264{{"video/H264", 90000, 0, ""}, 96};
const CodecParameters kVp8{{"video/VP8", 90000, 0, ""}, 96};
const CodecParameters kOpus{{"audio/opus", 48000, 2, "minptime=10;useinbandfec=1"}, 111};

TEST(MediaEngineTest, RegistersWhatItCanPacketise) {
  MediaEngine engine;
  ASSERT_TRUE(engine.RegisterCodec(kH264, MediaKind::kVideo));
  ASSERT_TRUE(engine.RegisterCodec(kOpus, MediaKind::kAudio));

  // The pointers are compared because Find returns the entry in the engine's own list. Letter case
  // in the MIME type does not matter, and Opus is found although the query leaves out the fmtp it
  // was registered with.
  EXPECT_EQ(engine.Find({"video/h264", 90000, 0, ""}, MediaKind::kVideo),
            &engine.codecs(MediaKind::kVideo)[0]);
  EXPECT_EQ(engine.Find({"audio/OPUS", 48000, 2, ""}, MediaKind::kAudio),
            &engine.codecs(MediaKind::kAudio)[0]);
  // Each miss differs from a registered codec in one respect: clock rate, then channel count, then
  // media kind.
  EXPECT_EQ(engine.Find({"video/H264", 48000, 0, ""}, MediaKind::kVideo), nullptr);
  EXPECT_EQ(engine.Find({"audio/opus", 48000, 1, ""}, MediaKind::kAudio), nullptr);
  EXPECT_EQ(engine.Find({"video/H264", 90000, 0, ""}, MediaKind::kAudio), nullptr);
}

TEST(MediaEngineTest, RefusesCodecsItCannotUse) {
  struct Case {
    CodecParameters codec;
    MediaKind kind;
    const char* error;
  };
  // A row breaks one rule only, so the expected text shows which check refused it. The row without
  // a clock rate uses 97, because 96 would also clash with H.264.
  const Case cases[] = {
      {{{"video/AV1", 90000, 0, ""}, 45}, MediaKind::kVideo, "not supported"},
      {{{"audio/opus", 48000, 2, ""}, 111}, MediaKind::kVideo, "cannot be registered as video"},
      {{{"video/VP8", 0, 0, ""}, 97}, MediaKind::kVideo, "no clock rate"},
      {{{"video/VP8", 90000, 0, ""}, 96}, MediaKind::kVideo, "already registered"},
  };
  for (const Case& c : cases) {
    // A new engine for each row keeps rows independent; H.264 goes in first so that the last row
    // finds 96 taken.
    MediaEngine engine;
    ASSERT_TRUE(engine.RegisterCodec(kH264, MediaKind::kVideo));
    Status registered = engine.RegisterCodec(c.codec, c.kind);
    ASSERT_FALSE(registered) << c.codec.capability.mime_type;
    EXPECT_THAT(registered.error().message(), HasSubstr(c.error));
  }
}

class OfferedCodecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<SessionDescription> parsed =
        ParseSessionDescription(SdpType::kOffer, testing::ChromeOffer());
    // A fatal failure in SetUp keeps the test body from running, so no test sees an empty offer_.
    ASSERT_TRUE(parsed);
    offer_ = std::move(*parsed);
  }
  SessionDescription offer_;
};

TEST_F(OfferedCodecTest, ListsThePayloadTypesInFormatOrder) {
  std::vector<internal::OfferedCodec> codecs = internal::OfferedCodecs(offer_.media[1]);
  // Fatal, because the lines below index up to codecs[2].
  ASSERT_EQ(codecs.size(), 3u);
  EXPECT_EQ(codecs[0].payload_type, 111);
  EXPECT_EQ(codecs[0].encoding_name, "opus");
  EXPECT_EQ(codecs[0].clock_rate, 48000u);
  EXPECT_EQ(codecs[0].channels, 2);
  EXPECT_EQ(codecs[0].fmtp, "minptime=10;useinbandfec=1");
  EXPECT_EQ(codecs[2].encoding_name, "PCMU");
  EXPECT_EQ(codecs[2].channels, 1);
  EXPECT_EQ(codecs[2].fmtp, "");
}

TEST_F(OfferedCodecTest, ChoosesTheOffersPayloadTypeForTheCodec) {
  struct Case {
    const char* name;
    CodecParameters registered;
    size_t section;
    // The number expected from the offer, which may differ from the registered one: H.264
    // registered as 96 or 104 gives 102, while 108 is kept.
    int payload_type;
  };
  const Case cases[] = {
      // 102 is the first H.264 with packetization mode 1; 104 (mode 0) never qualifies.
      {"H.264 by offer order", kH264, 0, 102},
      {"H.264 registered as 108", {kH264.capability, 108}, 0, 108},
      {"H.264 registered as 104 (mode 0)", {kH264.capability, 104}, 0, 102},
      {"VP8 placeholder", kVp8, 0, 96},
      {"Opus", kOpus, 1, 111},
  };
  for (const Case& c : cases) {
    Result<internal::OfferedCodec> chosen =
        internal::ChooseOfferedCodec(offer_.media[c.section], c.registered);
    // The streamed text is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value.
    ASSERT_TRUE(chosen) << c.name << ": " << chosen.error().message();
    EXPECT_EQ(chosen->payload_type, c.payload_type) << c.name;
  }
}

TEST_F(OfferedCodecTest, FailsWhenTheSectionLacksTheCodec) {
  Result<internal::OfferedCodec> chosen = internal::ChooseOfferedCodec(offer_.media[1], kH264);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().message(),
            "the offer's audio section has no payload type for video/H264");
  // Name and clock rate match the offered Opus; the channel count, 1 against 2, is enough to rule
  // it out.
  CodecParameters mono_opus{{"audio/opus", 48000, 1, ""}, 111};
  EXPECT_FALSE(internal::ChooseOfferedCodec(offer_.media[1], mono_opus));
}

TEST_F(OfferedCodecTest, FindsSectionsByKindSkippingRejectedOnes) {
  EXPECT_EQ(internal::FindSection(offer_, MediaKind::kVideo, 0), 0u);
  EXPECT_EQ(internal::FindSection(offer_, MediaKind::kAudio, 0), 1u);
  EXPECT_EQ(internal::FindSection(offer_, MediaKind::kVideo, 1), std::nullopt);
  // Port 0 is how SDP marks a rejected section, so the only video section no longer counts.
  offer_.media[0].port = 0;
  EXPECT_EQ(internal::FindSection(offer_, MediaKind::kVideo, 0), std::nullopt);
}

}  // namespace
}  // namespace qv::rtc::webrtc

// One output turn's encode step with a fake encoder and a sender that records what it is given:
// what is sent with which frame number, what a failure at either end leaves, and the frames of
// another size that are scaled first.
#include "rtc/internal/frame_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "common/log_capture.h"
#include "rtc/fakes.h"

namespace qv::rtc::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr encoders::Point kSize{64, 48};

class RecordingSender final : public PayloadSender {
 public:
  Status Send(const encoders::Payload& payload, int64_t frameCount) override {
    sizes.push_back(payload.size());
    frameCounts.push_back(frameCount);
    if (fail) return Fail("channel refused the payload");
    return {};
  }
  std::vector<size_t> sizes;
  std::vector<int64_t> frameCounts;
  bool fail = false;
};

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<RecordingSender>();
    sender = owned.get();
    frames = std::make_unique<FrameEncoder>(encoders::kCodecH264, std::move(owned), metrics);
  }
  EncodeTurn Turn(const RgbaImage& image, bool fresh = true) {
    EncodeTurn turn;
    turn.frame.rgba = &image;
    turn.fresh = fresh;
    turn.encoder = encoder;
    turn.size = kSize;
    return turn;
  }

  testing::LogCapture log;
  std::shared_ptr<fakes::EncoderRecord> record = std::make_shared<fakes::EncoderRecord>();
  SharedEncoder encoder = ShareEncoder(std::make_unique<fakes::FakeEncoder>(kSize, record));
  MediaMetrics metrics;
  RecordingSender* sender = nullptr;  // owned by frames
  std::unique_ptr<FrameEncoder> frames;
};

// A frame number counts encoded frames, sent or not; a payload goes back to its encoder even
// when its send failed, and a frame the encoder refused is neither counted nor sent.
TEST(FrameEncoderTest, NumbersTheFramesItEncodedAndGivesEveryPayloadBack) {
  struct Case {
    const char* name;
    bool encoderFails;
    bool senderFails;
    std::vector<int64_t> frameCounts;  // of the two turns' sends
    int returned;
    const char* error;  // of each turn; "" for none
  };
  const Case cases[] = {
      {"both sent", false, false, {1, 2}, 2, ""},
      {"send refused", false, true, {1, 2}, 2, "channel refused the payload"},
      {"encode refused", true, false, {}, 0, "encoder refused the frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.record->failEncodes = c.encoderFails;
    f.sender->fail = c.senderFails;
    RgbaImage image(kSize.X, kSize.Y);
    for (int turn = 0; turn < 2; ++turn) {
      Status encoded = f.frames->Encode(f.Turn(image, turn == 0));
      EXPECT_EQ(encoded ? std::string() : encoded.error().message(), c.error);
    }
    EXPECT_THAT(f.sender->frameCounts, ElementsAreArray(c.frameCounts));
    EXPECT_EQ(f.record->returnedBuffers, c.returned);
  }
}

TEST(FrameEncoderTest, ScalesAFrameOfAnotherSizeToTheEncoders) {
  Fixture f;
  RgbaImage large(kSize.X * 2, kSize.Y * 2);
  ASSERT_TRUE(f.frames->Encode(f.Turn(large)));
  EXPECT_THAT(f.record->encodedSizes, ElementsAre(std::make_pair(kSize.X, kSize.Y)));
  EXPECT_NE(f.record->encodedFrames[0], &large);
  EXPECT_THAT(f.sender->sizes, ElementsAre(3u));
  EXPECT_TRUE(f.log.Contains("Encoding frame: 64x48 -> payload"));
}

// The rectangles an RGBA frame came with are told once: an encode of the same frame again
// must not make the encoder look at them again.
TEST(FrameEncoderTest, TellsTheRectanglesOfAFreshFrameOnly) {
  Fixture f;
  RgbaImage image(kSize.X, kSize.Y);
  EncodeTurn fresh = f.Turn(image, true);
  fresh.frame.rgbaRects = {{1, 2, 3, 4}};
  ASSERT_TRUE(f.frames->Encode(fresh));
  ASSERT_TRUE(f.frames->Encode(f.Turn(image, false)));
  std::lock_guard lock(f.record->signal.mu);
  ASSERT_EQ(f.record->toldRects.size(), 2u);
  EXPECT_EQ(f.record->toldRects[0].size(), 1u);
  EXPECT_TRUE(f.record->toldRects[1].empty());
}

}  // namespace
}  // namespace qv::rtc::internal

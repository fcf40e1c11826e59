/*
 * Runs the MJPEG encoder on small pictures and judges its payloads by decoding them and by reading
 * their quantisation table. Each test makes its encoders through one helper with a fixed size and
 * frame rate, so only the configuration and the input vary. Buffers go back to the encoder once a
 * payload has been checked.
 */
#include "encoders/mjpeg_encoder.h"

#include <gtest/gtest.h>

#include <optional>

#include "jpeg_test_util.h"

namespace qv::encoders {
namespace {

using testutil::DecodeJpeg;
using testutil::LumaQuantTable;
using testutil::QuantTableForQuality;
using testutil::RawOf;
using testutil::SmoothImage;

std::unique_ptr<Encoder> Make(EncoderConfig* config = nullptr) {
  // EXPECT is used since gtest's ASSERT macros work only in functions returning void; a failure is
  // recorded and null returned.
  auto made = newMJPEGEncoder({160, 96}, 30, config);
  EXPECT_TRUE(made.has_value());
  return made ? std::move(*made) : nullptr;
}

TEST(MJPEGEncoderTest, EveryFrameBecomesATrueColourJpegAndFramesStayUntouched) {
  std::unique_ptr<Encoder> encoder = Make();
  RgbaImage frame = SmoothImage(160, 96, 1);
  testutil::FillRect(frame, 16, 16, 32, 32, 255, 0, 0);  // blue in the desk's order
  // Kept to show that encoding leaves the caller's pixels alone, for instance that red and blue
  // are not exchanged in place.
  const std::vector<uint8_t> before = frame.pix;
  // Alternating the two entry points on one encoder shows that neither disturbs the other, also
  // after a buffer was returned.
  for (bool raw : {false, true, false, true}) {
    SCOPED_TRACE(raw ? "EncodeRaw" : "Encode");
    Result<Payload> payload = raw ? encoder->EncodeRaw(RawOf(frame)) : encoder->Encode(frame);
    ASSERT_TRUE(payload.has_value());
    std::optional<RgbaImage> decoded = DecodeJpeg(*payload);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_LE(testutil::MeanColorDiff(*decoded, frame), 2.0);
    // The block is 1024 of 15360 pixels, so an error of 15 throughout it would add only 1.0 to the
    // mean of the whole picture; hence its own check.
    EXPECT_LE(testutil::MeanColorDiff(*decoded, frame, 16, 16, 32, 32), 6.0);
    EXPECT_EQ(frame.pix, before);
    encoder->ReturnBuffer(std::move(*payload));
    encoder->ForceKeyFrame();  // changes nothing: every payload is a whole picture
  }
}

TEST(MJPEGEncoderTest, QualityComesFromConfigWhenSet) {
  // A level of 0 counts as unset and gives the same 85 as having no configuration.
  struct Case {
    bool with_config;
    int64_t level;
    int quality;
  } cases[] = {{false, 0, 85}, {true, 0, 85}, {true, 60, 60}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EncoderConfig config;
    config.CompressionLevel = c.level;
    std::unique_ptr<Encoder> encoder = Make(c.with_config ? &config : nullptr);
    Result<Payload> payload = encoder->Encode(SmoothImage(160, 96, 2));
    ASSERT_TRUE(payload.has_value());
    // A JPEG does not store its quality as a number, so the tables are compared instead.
    EXPECT_EQ(LumaQuantTable(*payload), QuantTableForQuality(c.quality));
    EXPECT_EQ(encoder->VideoSize().value(), (Point{160, 96}));
  }
}

TEST(MJPEGEncoderTest, CompressionErrorIsReturned) {
  std::unique_ptr<Encoder> encoder = Make();
  // A default image has no pixels, which makes the compression itself fail; its message must
  // arrive unchanged.
  const RgbaImage empty;
  Result<Payload> payload = encoder->Encode(empty);
  ASSERT_FALSE(payload.has_value());
  EXPECT_EQ(payload.error().message(), "Empty JPEG image (DNL not supported)");
}

}  // namespace
}  // namespace qv::encoders

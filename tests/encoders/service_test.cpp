#include "encoders/service.h"

#include <gtest/gtest.h>

#include <string>

#include "common/log_capture.h"
#include "encoders/enc_index.h"

namespace qv::encoders {
namespace {

class FakeEncoder final : public Encoder {
 public:
  Status Close() override { return {}; }
  Result<Payload> Encode(const RgbaImage&) override { return Payload{}; }
  Result<Payload> EncodeRaw(const shmem::RawFrame&) override { return Payload{}; }
  void ForceKeyFrame() override {}
  void ReturnBuffer(Payload) override {}
  Result<Point> VideoSize() const override { return Point{}; }
};

// A registry whose one codec (9) records what its factory was given.
class EncoderServiceTest : public ::testing::Test {
 protected:
  EncoderServiceTest() {
    registry_.Add(
        Codec{9}, [this](Point size, int fps, EncoderConfig* config) -> Result<std::unique_ptr<Encoder>> {
          ++calls_;
          size_ = size;
          fps_ = fps;
          config_ = config;
          if (fail_) return Fail("factory broke");
          return std::make_unique<FakeEncoder>();
        });
  }

  EncoderRegistry registry_;
  EncoderService service_{registry_};
  int calls_ = 0;
  Point size_;
  int fps_ = 0;
  EncoderConfig* config_ = nullptr;
  bool fail_ = false;
};

TEST_F(EncoderServiceTest, NewEncoderCallsTheFactoryWithoutConfig) {
  auto encoder = service_.NewEncoder(Codec{9}, {640, 480}, 25);
  ASSERT_TRUE(encoder) << encoder.error().message();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(size_, (Point{640, 480}));
  EXPECT_EQ(fps_, 25);
  EXPECT_EQ(config_, nullptr);
}

TEST_F(EncoderServiceTest, NewEncoderWithConfigValidatesTheCallersConfigInPlace) {
  EncoderConfig config = GetProfileConfig("video");
  config.FPS = 0;
  config.CompressionLevel = 150;
  ASSERT_TRUE(service_.NewEncoderWithConfig(Codec{9}, {64, 48}, 30, &config));
  EXPECT_EQ(config_, &config);  // the very object, not a copy
  EXPECT_EQ(config.FPS, 30);
  EXPECT_EQ(config.CompressionLevel, 100);
}

TEST_F(EncoderServiceTest, UnknownCodecFailsWithoutValidating) {
  EncoderConfig config;
  for (Codec codec : {Codec{7}, Codec{2}, Codec{0}, Codec{-1}}) {
    SCOPED_TRACE(codec);
    auto encoder = service_.NewEncoderWithConfig(codec, {64, 48}, 30, &config);
    ASSERT_FALSE(encoder);
    EXPECT_EQ(encoder.error().message(), "Codec not supported");
    EXPECT_EQ(service_.NewEncoder(codec, {64, 48}, 30).error().message(), "Codec not supported");
  }
  EXPECT_EQ(config.FPS, 0);
  EXPECT_EQ(calls_, 0);
}

TEST_F(EncoderServiceTest, FactoryErrorIsReturnedUnchanged) {
  fail_ = true;
  auto encoder = service_.NewEncoder(Codec{9}, {64, 48}, 30);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().message(), "factory broke");
}

TEST(EncoderRegistryTest, RegistersTheFourEncodersAndLogsAroundH264) {
  EncoderRegistry registry;
  qv::testing::LogCapture log;
  RegisterEncoders(registry);
  const std::string text = log.Text();
  const size_t before = text.find("[H264] Registering H264 hardware encoder...\n");
  const size_t after = text.find("[H264] H264 encoder registered successfully\n");
  ASSERT_NE(before, std::string::npos) << text;
  ASSERT_NE(after, std::string::npos) << text;
  EXPECT_LT(before, after);
  // Registering must not probe the hardware.
  EXPECT_FALSE(log.Contains("Checking hardware")) << text;

  EncoderService service(registry);
  const struct {
    Codec codec;
    bool supported;
  } cases[] = {{Codec{1}, true}, {Codec{2}, false}, {Codec{3}, true}, {Codec{4}, true},
               {Codec{5}, true}, {Codec{0}, false}, {Codec{6}, false}};
  for (const auto& c : cases) EXPECT_EQ(service.Supports(c.codec), c.supported) << c.codec;
}

TEST(EncoderRegistryTest, ProcessWideRegistryIsFilledOnceAndServesTheDefaultService) {
  RegisterEncoders();
  RegisterEncoders();  // harmless
  EncoderService service;
  EXPECT_TRUE(service.Supports(kCodecH264));
  EXPECT_FALSE(service.Supports(kCodecVP8));
  EXPECT_EQ(service.NewEncoder(kCodecVP8, {64, 48}, 30).error().message(), "Codec not supported");
}

TEST(CodecNameTest, NamesEveryCodecNumber) {
  const struct {
    Codec codec;
    const char* name;
  } cases[] = {{Codec{1}, "H264"},  {Codec{2}, "VP8"},     {Codec{3}, "MJPEG"},
               {Codec{4}, "ScreenShare"}, {Codec{5}, "Delta"}, {Codec{0}, "Unknown"},
               {Codec{6}, "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(CodecName(c.codec), c.name) << c.codec;
}

}  // namespace
}  // namespace qv::encoders

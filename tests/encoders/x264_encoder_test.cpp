#include "encoders/x264_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

#include "common/log_capture.h"
#include "h264_stream.h"
#include "synthetic_scene.h"
#include "text_scene.h"

namespace qv::encoders {
namespace {

using std::chrono::milliseconds;
using testutil::HasNal;
using testutil::kNalIdr;
using testutil::SceneFrame;

constexpr int64_t kW = 320;
constexpr int64_t kH = 240;

// An encoder on a clock the test moves by hand.
class X264EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto enc = X264Encoder::New({kW, kH}, 30, 0, 0, [this] { return now_; });
    ASSERT_TRUE(enc) << enc.error().message();
    enc_ = std::move(*enc);
  }

  // Encodes frame t and gives the payload back to the pool once it has been read.
  Bytes EncodeFrame(int64_t t) {
    auto payload = enc_->Encode(SceneFrame(kW, kH, t));
    EXPECT_TRUE(payload) << payload.error().message();
    if (!payload) return {};
    Bytes copy = *payload;
    enc_->ReturnBuffer(std::move(*payload));
    return copy;
  }

  std::chrono::steady_clock::time_point now_{};
  std::unique_ptr<X264Encoder> enc_;
};

TEST_F(X264EncoderTest, StreamDecodesToTheFramesThatWentIn) {
  if (!testutil::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kFrames = 12;
  Bytes stream;
  for (int t = 0; t < kFrames; ++t) {
    Bytes payload = EncodeFrame(t);
    ASSERT_FALSE(payload.empty()) << "zerolatency must not hold frames back, frame " << t;
    stream.insert(stream.end(), payload.begin(), payload.end());
  }
  auto video = testutil::DecodeWithFfmpeg(stream);
  ASSERT_TRUE(video) << video.error().message();
  EXPECT_EQ(video->width, kW);
  EXPECT_EQ(video->height, kH);
  ASSERT_EQ(video->frames.size(), size_t{kFrames});
  for (int t = 0; t < kFrames; ++t) {
    EXPECT_GT(testutil::PsnrBGR(SceneFrame(kW, kH, t), video->frames[t]), 30.0) << "frame " << t;
  }
}

TEST_F(X264EncoderTest, FirstPayloadCarriesParameterSetsAndAnIdrPicture) {
  const Bytes first = EncodeFrame(0);
  EXPECT_EQ(testutil::NalTypes(first).front(), testutil::kNalSps);
  EXPECT_TRUE(HasNal(first, testutil::kNalPps));
  EXPECT_TRUE(HasNal(first, kNalIdr));
  // Intra refresh replaces periodic IDR pictures.
  for (int t = 1; t < 40; ++t) EXPECT_FALSE(HasNal(EncodeFrame(t), kNalIdr)) << t;
}

TEST_F(X264EncoderTest, ForcedKeyFrameMakesTheNextPictureIdr) {
  for (int t = 0; t < 3; ++t) EncodeFrame(t);
  qv::testing::LogCapture log;
  enc_->ForceKeyFrame();
  EXPECT_TRUE(log.Contains("[X264] ForceKeyFrame requested (handled by GOP settings)"));
  const Bytes forced = EncodeFrame(3);
  EXPECT_TRUE(HasNal(forced, kNalIdr));
  EXPECT_TRUE(HasNal(forced, testutil::kNalSps));  // headers repeat before every IDR
  EXPECT_FALSE(HasNal(EncodeFrame(4), kNalIdr));
}

TEST_F(X264EncoderTest, RequestsWithinHalfASecondCoalesceIntoOneIdr) {
  EncodeFrame(0);
  const struct {
    milliseconds at;
    int requests;
    bool idr;
  } steps[] = {
      {milliseconds(1000), 1, true},   // first request
      {milliseconds(1100), 1, false},  // 100 ms later: served by the IDR just sent
      {milliseconds(1499), 3, false},
      {milliseconds(1500), 2, true},  // 500 ms after the last request taken; two become one
      {milliseconds(1500), 0, false},
      {milliseconds(5000), 1, true},
  };
  int64_t t = 1;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    now_ = std::chrono::steady_clock::time_point(step.at);
    for (int i = 0; i < step.requests; ++i) enc_->ForceKeyFrame();
    EXPECT_EQ(HasNal(EncodeFrame(t++), kNalIdr), step.idr);
  }
}

// The raw path reads the ring's pixels where they lie, at the ring's stride; rows read at the
// width instead would each start a little earlier than the last and shear the picture. Decoded pictures are compared,
// not bytes: x264's slice threads do not give two encoders bit-identical output.
TEST_F(X264EncoderTest, EncodeRawReadsAtTheFramesStride) {
  if (!testutil::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int64_t kStride = kW * 4 + 64;
  Bytes ring((kH - 1) * kStride + kW * 4, 0xAB);  // no padding after the last row
  testutil::DrawScene(ring.data(), kW, kH, kStride, 5);
  shmem::RawFrame raw = testutil::RingFrame(ring, kW, kH, kStride);

  auto payload = enc_->EncodeRaw(raw);
  ASSERT_TRUE(payload) << payload.error().message();
  auto video = testutil::DecodeWithFfmpeg(*payload);
  ASSERT_TRUE(video) << video.error().message();
  ASSERT_EQ(video->frames.size(), size_t{1});
  EXPECT_GT(testutil::PsnrBGR(SceneFrame(kW, kH, 5), video->frames[0]), 30.0);
}

// The output encodes a still desk's one frame at every tick, converting it once; a slot of the
// ring that the desk filled again holds a new frame (a new number) at the same place, and that
// picture, not the one converted before, is what must reach the stream.
TEST_F(X264EncoderTest, RingFramesAreConvertedOnceEachAndRewrittenSlotsAgain) {
  if (!testutil::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Bytes slot(kW * kH * 4);
  auto ring = std::make_shared<const shmem::Mapping>();
  struct Step {
    int64_t sequence;
    int64_t scene;  // what the desk wrote into the slot
  };
  const Step steps[] = {{0, 0}, {0, 0}, {1, 7}, {1, 7}, {2, 3}};
  Bytes stream;
  for (const Step& step : steps) {
    testutil::DrawScene(slot.data(), kW, kH, kW * 4, step.scene);
    shmem::RawFrame raw = testutil::RingFrame(slot, kW, kH, kW * 4);
    raw.view = ring;
    raw.Sequence = step.sequence;
    auto payload = enc_->EncodeRaw(raw);
    ASSERT_TRUE(payload) << payload.error().message();
    stream.insert(stream.end(), payload->begin(), payload->end());
    enc_->ReturnBuffer(std::move(*payload));
  }
  auto video = testutil::DecodeWithFfmpeg(stream);
  ASSERT_TRUE(video) << video.error().message();
  ASSERT_EQ(video->frames.size(), std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_GT(testutil::PsnrBGR(SceneFrame(kW, kH, steps[i].scene), video->frames[i]), 30.0)
        << "step " << i;
  }
}

// A ring that the tests fill by hand: each frame written gets the next number, and a frame
// encoded again keeps its number, as the output repeats the newest frame of a still desk.
class StillDesk {
 public:
  using Draw = void (*)(uint8_t*, int64_t, int64_t, int64_t, int64_t);
  explicit StillDesk(Draw draw = testutil::DrawScene, int64_t width = kW, int64_t height = kH)
      : draw_(draw), width_(width), height_(height), slot_(width * height * 4) {}

  void Show(int64_t scene) {
    draw_(slot_.data(), width_, height_, width_ * 4, scene);
    scene_ = scene;
    ++sequence_;
  }
  int64_t scene() const { return scene_; }
  RgbaImage Picture(int64_t scene) const {
    RgbaImage image(width_, height_);
    draw_(image.pix.data(), width_, height_, image.stride, scene);
    return image;
  }
  shmem::RawFrame Frame() const {
    shmem::RawFrame raw = testutil::RingFrame(slot_, width_, height_, width_ * 4);
    raw.view = ring_;
    raw.Sequence = sequence_;
    return raw;
  }

 private:
  Draw draw_;
  int64_t width_, height_;
  Bytes slot_;
  std::shared_ptr<const shmem::Mapping> ring_ = std::make_shared<const shmem::Mapping>();
  int64_t sequence_ = 0;
  int64_t scene_ = 0;
};

// Keep-alives of a still screen are repeats of a few bytes, not x264 pictures with their intra
// refresh; the pictures after them, a key frame asked for in between included, decode to what
// went in, which they only do when they are numbered after the repeats.
TEST_F(X264EncoderTest, StillRepeatsCostAFewBytesAndTheStreamStaysDecodable) {
  if (!testutil::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  StillDesk desk;
  struct Step {
    int64_t scene;  // -1: the same frame again
    bool keyFrame;
  };
  std::vector<Step> steps = {{0, false}, {1, false}};
  // Past a whole refresh period, and past the largest frame_num x264 writes: the numbering wraps.
  for (int i = 0; i < 140; ++i) steps.push_back({-1, false});
  steps.push_back({-1, true});
  for (int i = 0; i < 5; ++i) steps.push_back({-1, false});
  for (int64_t scene = 2; scene < 6; ++scene) steps.push_back({scene, false});
  for (int i = 0; i < 3; ++i) steps.push_back({-1, false});
  steps.push_back({9, false});

  Bytes stream;
  std::vector<int64_t> shown;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].scene >= 0) desk.Show(steps[i].scene);
    if (steps[i].keyFrame) {
      now_ += std::chrono::seconds(1);
      enc_->ForceKeyFrame();
    }
    auto payload = enc_->EncodeRaw(desk.Frame());
    ASSERT_TRUE(payload) << payload.error().message();
    if (steps[i].scene < 0 && !steps[i].keyFrame) {
      EXPECT_LE(payload->size(), 16u);
    }
    EXPECT_EQ(HasNal(*payload, kNalIdr), i == 0 || steps[i].keyFrame);
    stream.insert(stream.end(), payload->begin(), payload->end());
    enc_->ReturnBuffer(std::move(*payload));
    shown.push_back(desk.scene());
  }
  auto video = testutil::DecodeWithFfmpeg(stream, /*strict=*/true);
  ASSERT_TRUE(video) << video.error().message();
  ASSERT_EQ(video->frames.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_GT(testutil::PsnrBGR(SceneFrame(kW, kH, shown[i]), video->frames[i]), 30.0)
        << "picture " << i;
  }
}

TEST_F(X264EncoderTest, RefusesFramesTooSmallForTheEncoder) {
  Bytes ring(kW * kH * 4 - 1);
  shmem::RawFrame raw = testutil::RingFrame(ring, kW, kH, kW * 4);
  EXPECT_FALSE(enc_->EncodeRaw(raw));
  EXPECT_FALSE(enc_->Encode(SceneFrame(kW / 2, kH, 0)));
  EXPECT_FALSE(enc_->Encode(SceneFrame(kW, kH, 0)).value().empty());  // still usable
}

TEST_F(X264EncoderTest, CloseTwiceIsHarmlessAndLaterFramesFail) {
  qv::testing::LogCapture log;
  EXPECT_TRUE(enc_->Close());
  EXPECT_TRUE(enc_->Close());
  EXPECT_EQ(log.Text().find("[X264] Encoder closed"), log.Text().rfind("[X264] Encoder closed"));
  EXPECT_EQ(enc_->Encode(SceneFrame(kW, kH, 0)).error().message(), "encoder closed");
  Bytes ring(kW * kH * 4);
  shmem::RawFrame raw = testutil::RingFrame(ring, kW, kH, kW * 4);
  EXPECT_EQ(enc_->EncodeRaw(raw).error().message(), "encoder closed");
  enc_->ForceKeyFrame();  // harmless after close
  EXPECT_EQ(enc_->VideoSize().value(), (Point{kW, kH}));
}

// Noise in every frame: the busiest screen there is.
class NoiseFrames {
 public:
  // Encodes count frames; the mean and the largest payload in bytes.
  std::pair<double, size_t> Encode(X264Encoder& enc, int count) {
    size_t total = 0, largest = 0;
    for (int i = 0; i < count; ++i) {
      for (uint8_t& byte : frame_.pix) byte = static_cast<uint8_t>(random_());
      auto payload = enc.Encode(frame_);
      EXPECT_TRUE(payload) << payload.error().message();
      if (!payload) return {};
      total += payload->size();
      largest = std::max(largest, payload->size());
      enc.ReturnBuffer(std::move(*payload));
    }
    return {static_cast<double>(total) / count, largest};
  }

 private:
  std::mt19937 random_{7};
  RgbaImage frame_{kW, kH};
};

constexpr int kRateFps = 30;
double FrameBytesAt(int64_t bitrate) { return static_cast<double>(bitrate) / 8.0 / kRateFps; }

// A busy screen is held to the average rate instead of x264's constant quality (which sends
// several times as much), and no picture is many times the average.
TEST(X264EncoderRateTest, BusyPicturesStayAtTheAverageBitRate) {
  constexpr int64_t kBitrate = 1000000, kMaxBitrate = 1500000;
  auto enc = NewX264Encoder({kW, kH}, kRateFps, kBitrate, kMaxBitrate);
  ASSERT_TRUE(enc) << enc.error().message();
  auto [mean, largest] = NoiseFrames().Encode(**enc, 120);
  EXPECT_LE(mean, FrameBytesAt(kBitrate) * 1.2) << "bytes per frame";
  EXPECT_LE(largest, FrameBytesAt(kBitrate) * 4) << "largest picture";
}

// The rate follows SetBitrate within a second, down (where the lower rate is also the ceiling,
// although x264's average still has the higher rate's bits to spend) and up again.
TEST(X264EncoderRateTest, SetBitrateMovesTheAverageWhileEncoding) {
  constexpr int64_t kBitrate = 1000000, kMaxBitrate = 1500000, kLow = 300000;
  auto enc = NewX264Encoder({kW, kH}, kRateFps, kBitrate, kMaxBitrate);
  ASSERT_TRUE(enc) << enc.error().message();
  NoiseFrames noise;
  noise.Encode(**enc, 60);
  (*enc)->SetBitrate(kLow);
  noise.Encode(**enc, kRateFps);
  auto [lowMean, lowLargest] = noise.Encode(**enc, 60);
  EXPECT_LE(lowMean, FrameBytesAt(kLow) * 1.2) << "bytes per frame after lowering";
  EXPECT_LE(lowLargest, FrameBytesAt(kLow) * 4) << "largest picture after lowering";
  (*enc)->SetBitrate(kBitrate);
  noise.Encode(**enc, kRateFps);
  auto [highMean, highLargest] = noise.Encode(**enc, 60);
  EXPECT_GE(highMean, FrameBytesAt(kBitrate) * 0.8) << "bytes per frame after raising again";
  EXPECT_LE(highLargest, FrameBytesAt(kMaxBitrate) * 4) << "largest picture after raising again";
}

// A terminal page that scrolled at the session's rate and stopped: its moving pictures are held
// to the rate and blur the glyphs. One refinement makes the still page sharp; the repeats after
// it keep it so, and when the text moves again the rate holds as before.
TEST(X264RefinementTest, OneRefinementMakesAStillPageOfTextSharp) {
  if (!testutil::HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int64_t kWidth = 1280, kHeight = 720;
  constexpr int64_t kBitrate = 3000000;
  auto enc = NewX264Encoder({kWidth, kHeight}, kRateFps, kBitrate, 5000000);
  ASSERT_TRUE(enc) << enc.error().message();
  StillDesk desk(testutil::DrawTerminal, kWidth, kHeight);
  Bytes stream;
  std::vector<int64_t> shown;
  std::vector<size_t> sizes;
  std::vector<bool> idrs;
  auto encode = [&](bool refine) {
    if (refine) (*enc)->RefineNextFrame();
    auto payload = (*enc)->EncodeRaw(desk.Frame());
    EXPECT_TRUE(payload) << payload.error().message();
    if (!payload) return;
    stream.insert(stream.end(), payload->begin(), payload->end());
    sizes.push_back(payload->size());
    idrs.push_back(HasNal(*payload, kNalIdr));
    shown.push_back(desk.scene());
    (*enc)->ReturnBuffer(std::move(*payload));
  };
  constexpr int kScroll = 20;
  for (int64_t line = 0; line < kScroll; ++line) {
    desk.Show(line);
    encode(false);
  }
  encode(true);  // the refinement
  const size_t refined = shown.size() - 1;
  for (int i = 0; i < 3; ++i) encode(false);
  const size_t moving = shown.size();
  for (int64_t line = kScroll; line < 2 * kScroll; ++line) {
    desk.Show(line);
    encode(false);
  }

  EXPECT_TRUE(idrs[refined]);
  auto video = testutil::DecodeWithFfmpeg(stream, /*strict=*/true);
  ASSERT_TRUE(video) << video.error().message();
  ASSERT_EQ(video->frames.size(), shown.size());
  auto ssim = [&](size_t i) {
    return testutil::SsimLuma(desk.Picture(shown[i]), video->frames[i]);
  };
  std::printf("luma SSIM: last moving picture %.4f, refined %.4f (%zu bytes)\n", ssim(refined - 1),
              ssim(refined), sizes[refined]);
  EXPECT_GE(ssim(refined), 0.98);
  for (size_t i = refined + 1; i < moving; ++i) {
    EXPECT_GE(ssim(i), 0.98) << "repeat " << i;
    EXPECT_LE(sizes[i], 16u) << "repeat " << i;
  }
  // The moving pictures after it are held to the rate's buffer again.
  for (size_t i = moving; i < sizes.size(); ++i) {
    EXPECT_LE(sizes[i], FrameBytesAt(5000000) * 1.5 * 1.2) << "picture " << i;
  }
}

// The refinement's wide buffer lasts one picture: a screen that stood still long enough for the
// average to owe it many pictures' worth, and then turns busy, gets no picture larger than
// before the refinement.
TEST(X264RefinementTest, TheRateBufferIsBackAfterTheRefinedPicture) {
  constexpr int64_t kBitrate = 1000000, kMaxBitrate = 1500000;
  auto enc = NewX264Encoder({kW, kH}, kRateFps, kBitrate, kMaxBitrate);
  ASSERT_TRUE(enc) << enc.error().message();
  NoiseFrames noise;
  noise.Encode(**enc, 10);
  (*enc)->RefineNextFrame();
  const RgbaImage still = SceneFrame(kW, kH, 0);
  for (int i = 0; i < 3 * kRateFps; ++i) {
    auto payload = (*enc)->Encode(still);
    ASSERT_TRUE(payload) << payload.error().message();
    (*enc)->ReturnBuffer(std::move(*payload));
  }
  auto [mean, largest] = noise.Encode(**enc, 10);
  EXPECT_LE(largest, FrameBytesAt(kMaxBitrate) * 4) << "largest busy picture";
}

TEST(X264EncoderCreateTest, LogsItsParametersOrWhyItFailed) {
  const struct {
    Point size;
    int64_t bitrate;
    bool ok;
    const char* line;
  } cases[] = {
      {{64, 48}, 0, true, "[X264] Creating software encoder: 64x48 @ 30fps, bitrate=3000000"},
      {{64, 48}, 2500000, true, "[X264] Creating software encoder: 64x48 @ 30fps, bitrate=2500000"},
      {{65, 48}, 0, false, "[X264] Failed to create encoder: x264: cannot open the encoder"},
      {{0, 0}, 0, false, "[X264] Failed to create encoder: x264: cannot open the encoder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    qv::testing::LogCapture log;
    auto enc = NewX264Encoder(c.size, 30, c.bitrate);
    EXPECT_EQ(bool(enc), c.ok);
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    if (c.ok) {
      EXPECT_TRUE(log.Contains("[X264] ✓ Encoder created successfully"));
      EXPECT_TRUE(log.Contains("[X264] Tune: zerolatency, Preset: ultrafast, Profile: baseline"));
    }
  }
}

}  // namespace
}  // namespace qv::encoders

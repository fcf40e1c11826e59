/*
 * Checks how an H.264 encoder is chosen and how the hardware-backed one behaves, without needing
 * the hardware. A table of plain functions takes the place of the hardware module and reaches the
 * running test's FakeHardware through the global g_fake, which the fixture sets and clears. A test
 * scripts the results there, one per encode call, and reads back which calls were made and in what
 * order. Log and standard output are captured too, because the choice of encoder is reported on
 * both.
 */
#include "encoders/h264_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "encoders/x264_encoder.h"
#include "synthetic_scene.h"

namespace qv::encoders {
namespace {

using qv::testing::LogCapture;
using qv::testing::StdoutCapture;

// Every fragment appears in text, each after the one before.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& fragments) {
  size_t from = 0;
  for (const std::string& f : fragments) {
    const size_t at = text.find(f, from);
    // On a miss, ASSERT leaves only this helper; the calling test goes on, marked as failed.
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << f << "\nin:\n" << text;
    // Moves past the match, so the same piece of text cannot satisfy two fragments.
    from = at + f.size();
  }
}

size_t Count(const std::string& text, const std::string& fragment) {
  size_t n = 0;
  // Searching on from at + 1 counts overlapping matches as well: "aa" is found twice in "aaa".
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1))
    ++n;
  return n;
}

TEST(MFEncoderLinuxTest, ReportsNoEncoderAndAcceptsNone) {
  EXPECT_EQ(MFVideoEncoder_IsHardwareAvailable(), 0);
  EXPECT_EQ(MFVideoEncoder_Create(640, 480, 30, 1000000), nullptr);
  // Create gives only null here, so the calls that take a handle must cope with a null one.
  EXPECT_EQ(MFVideoEncoder_IsHardware(nullptr), 0);
  uint8_t in[6] = {}, out[16];
  int32_t key = 7;
  EXPECT_EQ(MFVideoEncoder_Encode(nullptr, in, out, sizeof out, &key), -1);
  MFVideoEncoder_ForceKeyFrame(nullptr);
  MFVideoEncoder_Destroy(nullptr);
}

TEST(NewH264EncoderTest, WithoutHardwareCodecOneIsX264) {
  LogCapture log;
  StdoutCapture out;
  // The bitrate of 3000000 in the log lines below comes from this profile; the default would be
  // 4000000.
  EncoderConfig config = GetProfileConfig("video");
  auto enc = newH264Encoder({640, 480}, 30, &config);
  ASSERT_TRUE(enc) << enc.error().message();
  EXPECT_NE(dynamic_cast<X264Encoder*>(enc->get()), nullptr);
  ExpectInOrder(
      log.Text(),
      {"[H264] Checking hardware encoder availability...",
       "[H264] ⚠ Hardware encoder NOT available - will use software fallback",
       "[H264] Possible reasons: No GPU, outdated drivers, or GPU in use by another process",
       "[H264] Creating encoder: 640x480 @ 30fps, bitrate=3000000",
       "[H264] Media Foundation encoder not available, using x264 software encoder",
       "[X264] Creating software encoder: 640x480 @ 30fps, bitrate=3000000"});
  // Text reads the descriptor and not stdio's buffer, so this holds only if the banner has been
  // flushed by now.
  EXPECT_EQ(out.Text(),
            "========================================\n"
            "✓ H264 ENCODER: x264 software - 640x480 @ 30fps\n"
            "========================================\n");
}

TEST(NewH264EncoderTest, BitrateIsTheConfigsWhenAboveZeroElseFourMillion) {
  const struct {
    bool with_config;
    int64_t bitrate;
    const char* line;
  } cases[] = {
      {false, 0, "bitrate=4000000"},
      {true, 0, "bitrate=4000000"},
      {true, 1234567, "bitrate=1234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EncoderConfig config;
    config.Bitrate = c.bitrate;
    LogCapture log;
    // The first case passes null, so the config built above plays no part in it; a missing config
    // and a bitrate of 0 must give the same default.
    ASSERT_TRUE(newH264Encoder({64, 48}, 15, c.with_config ? &config : nullptr));
    EXPECT_TRUE(log.Contains(std::string("[H264] Creating encoder: 64x48 @ 15fps, ") + c.line));
  }
}

// A stand-in for the hardware module: what it answers and what it was asked.
struct FakeHardware {
  int32_t available = 0;
  // When false, Create returns null, which leaves x264 as the only candidate.
  bool creates = true;
  int32_t is_hardware = 1;
  std::vector<int32_t> results;  // one per Encode call; output bytes are 0x11, 0x22, ...
  int32_t keyframe = 1;
  std::vector<std::string> calls;
  Bytes last_nv12;
  // Noted by Create, because Encode is given no dimensions and needs them to know how much input
  // to copy.
  int64_t width = 0, height = 0;
};
// The table's entries are plain function pointers and cannot carry state, so they find the fake
// here. It is null outside FakeHardwareTest, so kFakeApi may only be used from that fixture.
FakeHardware* g_fake = nullptr;
// Only its address matters, as a handle that is not null; the fake functions never look behind it.
char g_handle;

// The entries are matched by position to the fields of HardwareEncoderApi. ForceKeyFrame and
// Destroy have the same signature, so exchanging them would still compile.
const HardwareEncoderApi kFakeApi = {
    [] { return g_fake->available; },
    [](int32_t w, int32_t h, int32_t, int32_t) -> MFVideoEncoder* {
      g_fake->calls.push_back("Create");
      g_fake->width = w, g_fake->height = h;
      return g_fake->creates ? reinterpret_cast<MFVideoEncoder*>(&g_handle) : nullptr;
    },
    [](MFVideoEncoder*) { return g_fake->is_hardware; },
    [](MFVideoEncoder*) { g_fake->calls.push_back("ForceKeyFrame"); },
    [](MFVideoEncoder*, const uint8_t* nv12, uint8_t* out, int32_t capacity, int32_t* key) {
      g_fake->calls.push_back("Encode");
      // NV12 takes one and a half bytes a pixel, so a 64 x 48 frame is 4608 bytes. Exactly that
      // many are read, and the caller's buffer must hold them.
      g_fake->last_nv12.assign(nv12, nv12 + g_fake->width * g_fake->height * 3 / 2);
      // Stays 0, meaning no output, once the scripted results are used up.
      int32_t r = 0;
      if (!g_fake->results.empty()) {
        r = g_fake->results.front();
        g_fake->results.erase(g_fake->results.begin());
      }
      // A negative result writes nothing and capacity limits the rest; a result of 3 writes 0x11,
      // 0x22, 0x33.
      for (int32_t i = 0; i < r && i < capacity; ++i) out[i] = static_cast<uint8_t>(0x11 * (i + 1));
      if (key != nullptr) *key = g_fake->keyframe;
      return r;
    },
    [](MFVideoEncoder*) { g_fake->calls.push_back("Destroy"); },
};

// Publishes a fresh fake for each test. Encoders are locals of the test body and go before the
// fixture does, so a Destroy call made as they end still finds g_fake set.
class FakeHardwareTest : public ::testing::Test {
 protected:
  FakeHardwareTest() { g_fake = &fake_; }
  ~FakeHardwareTest() override { g_fake = nullptr; }

  std::unique_ptr<Encoder> NewOnFake(Point size = {64, 48}) {
    auto enc = newH264EncoderOn(kFakeApi, size, 30, nullptr);
    EXPECT_TRUE(enc) << enc.error().message();
    return enc ? std::move(*enc) : nullptr;
  }

  FakeHardware fake_;
};

TEST_F(FakeHardwareTest, GpuEncoderIsUsedWithItsBanner) {
  fake_.available = 1;
  LogCapture log;
  StdoutCapture out;
  auto enc = NewOnFake();
  EXPECT_NE(dynamic_cast<H264Encoder*>(enc.get()), nullptr);
  ExpectInOrder(log.Text(), {"[H264] ✓ Hardware encoder is available on this system",
                             "[H264] Creating encoder: 64x48 @ 30fps, bitrate=4000000",
                             "[H264] Encoder initialized (hardware GPU) - 64x48 @ 30fps"});
  EXPECT_EQ(out.Text(),
            "========================================\n"
            "✓ H264 ENCODER: hardware (GPU) - 64x48 @ 30fps\n"
            "========================================\n");
}

TEST_F(FakeHardwareTest, SoftwareMediaFoundationEncoderIsDestroyedForX264) {
  fake_.available = 1;  // the probe's answer never decides
  fake_.is_hardware = 0;
  LogCapture log;
  auto enc = NewOnFake();
  EXPECT_NE(dynamic_cast<X264Encoder*>(enc.get()), nullptr);
  // The rejected handle has to be given back, and nothing may have been encoded on it.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"Create", "Destroy"}));
  ExpectInOrder(log.Text(),
                {"[H264] MF returned software encoder (slow), preferring x264",
                 "[H264] Media Foundation encoder not available, using x264 software encoder"});
}

TEST_F(FakeHardwareTest, FailsWhenX264FailsToo) {
  fake_.creates = false;
  LogCapture log;
  auto enc = newH264EncoderOn(kFakeApi, {63, 47}, 30, nullptr);  // x264 wants even sizes
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().message(), "H264 encoder not available (both MF and x264 failed)");
  EXPECT_TRUE(log.Contains("[H264] x264 encoder also failed: x264: cannot open the encoder"));
}

TEST_F(FakeHardwareTest, EncodeForcesTheFirstKeyFrameAndLendsTheOutput) {
  auto enc = NewOnFake();
  // The first Encode call returns 3 bytes and the second 2.
  fake_.results = {3, 2};
  LogCapture log;
  RgbaImage white(64, 48);
  std::fill(white.pix.begin(), white.pix.end(), 255);
  auto first = enc->Encode(white);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (Bytes{0x11, 0x22, 0x33}));
  // The returned buffer may serve the next call, whose payload must then be exactly 2 bytes long,
  // with no 0x33 left over from this one.
  enc->ReturnBuffer(std::move(*first));
  EXPECT_EQ(enc->Encode(white).value(), (Bytes{0x11, 0x22}));
  // The key frame is requested after creation and before the first Encode, and not again for the
  // second.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"Create", "ForceKeyFrame", "Encode", "Encode"}));
  EXPECT_EQ(Count(log.Text(), "[H264] Forcing KeyFrame on FIRST frame"), 1u);
  EXPECT_TRUE(log.Contains("[H264] Encoded frame #1: result=3 bytes, keyframe=true"));
  // NV12: the Y plane of white, then the neutral interleaved chroma.
  ASSERT_EQ(fake_.last_nv12.size(), 64u * 48 * 3 / 2);
  // White is 235 in limited-range luma and 128 is chroma without colour; the tolerance of 1 allows
  // for rounding. The chroma plane begins after the 64 * 48 = 3072 luma bytes.
  EXPECT_NEAR(fake_.last_nv12[0], 235, 1);
  EXPECT_NEAR(fake_.last_nv12[64 * 48], 128, 1);
  EXPECT_NEAR(fake_.last_nv12.back(), 128, 1);
}

TEST_F(FakeHardwareTest, LogsEncodedFramesAtOneAndEveryHundredthAndBufferingBelowTen) {
  auto enc = NewOnFake();
  fake_.results.assign(200, 0);
  // Index 99 is frame 100, the only one with output, so its log line must show 5 bytes among the
  // zeros.
  fake_.results[99] = 5;
  RgbaImage frame = testutil::SceneFrame(64, 48, 0);
  LogCapture log;
  for (int i = 0; i < 200; ++i) {
    auto payload = enc->Encode(frame);
    // A result of 0 means that the encoder is still buffering, so it counts as success and not as
    // an error.
    ASSERT_TRUE(payload);
    enc->ReturnBuffer(std::move(*payload));
  }
  const std::string text = log.Text();
  EXPECT_EQ(Count(text, "[H264] Encoded frame #"), 3u) << text;
  ExpectInOrder(text, {"[H264] Encoded frame #1: result=0 bytes, keyframe=true",
                       "[H264] Encoded frame #100: result=5 bytes, keyframe=true",
                       "[H264] Encoded frame #200: result=0 bytes, keyframe=true"});
  // Frames 1 to 9 are reported; from frame 10 on, a result of 0 is no longer logged as buffering.
  EXPECT_EQ(Count(text, "No output (buffering)"), 9u);
  EXPECT_TRUE(log.Contains("[H264] Frame #9: No output (buffering)"));
}

TEST_F(FakeHardwareTest, EncodeFailuresAreErrorsAndTheEncoderGoesOn) {
  auto enc = NewOnFake();
  // One result for each call below: Encode gets -1, the first EncodeRaw -2 and the second 4 bytes.
  fake_.results = {-1, -2, 4};
  RgbaImage frame = testutil::SceneFrame(64, 48, 0);
  LogCapture log;
  EXPECT_EQ(enc->Encode(frame).error().message(), "H264 encode failed");
  EXPECT_TRUE(log.Contains("[H264] ERROR: Encode failed at frame #1, result=-1"));
  Bytes ring(64 * 48 * 4);
  shmem::RawFrame raw = testutil::RingFrame(ring, 64, 48, 64 * 4);
  // EncodeRaw puts the result code into its error, while Encode leaves it to the log line.
  EXPECT_EQ(enc->EncodeRaw(raw).error().message(), "H264 encode failed: -2");
  EXPECT_EQ(enc->EncodeRaw(raw).value().size(), 4u);
}

TEST_F(FakeHardwareTest, CloseDestroysOnceAndLaterCallsFail) {
  auto enc = NewOnFake();
  EXPECT_TRUE(enc->Close());
  // Closing again still succeeds, but must not destroy the handle a second time.
  EXPECT_TRUE(enc->Close());
  enc->ForceKeyFrame();
  EXPECT_EQ(enc->Encode(testutil::SceneFrame(64, 48, 0)).error().message(),
            "encoder not initialized");
  Bytes ring(64 * 48 * 4);
  shmem::RawFrame raw = testutil::RingFrame(ring, 64, 48, 64 * 4);
  EXPECT_EQ(enc->EncodeRaw(raw).error().message(), "encoder not initialized");
  // Two Close calls give one Destroy, and the later ForceKeyFrame, Encode and EncodeRaw stop
  // before they reach the module. The encoder is still alive here, so its destructor has added
  // nothing to the list.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"Create", "Destroy"}));
}

}  // namespace
}  // namespace qv::encoders

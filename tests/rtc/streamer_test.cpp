// The video streamer against a fake grabber, encoder and track: the frame hand-over, scaling,
// the video-track send, the error limit, Reinit and what close() leaves behind.
#include "rtc/streamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "common/log_capture.h"
#include "rtc/fakes.h"

namespace qv::rtc {
namespace {

using fakes::EncoderRecord;
using fakes::FakeEncoder;
using fakes::FakeEncoderService;
using fakes::FakeGrabber;
using fakes::RecordingWriter;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr encoders::Point kSize{64, 48};
// A still frame is encoded again at the output rate, as the tests of the hand-over and of the
// error limit need many encodes of one frame.
constexpr StillPacing kRepeating{.refineAfter = std::chrono::milliseconds(1),
                                 .keepAlive = std::chrono::milliseconds(1)};
constexpr std::chrono::hours kNever{1};

class StreamerTest : public ::testing::Test {
 protected:
  std::unique_ptr<videoStreamer> Make(int fps = 200, encoders::Codec codec = encoders::kCodecH264,
                                      bool withTrack = true, StillPacing still = kRepeating) {
    current.Set(ShareEncoder(std::make_unique<FakeEncoder>(kSize, record)), kSize);
    return newRTCStreamerWithConfig(withTrack ? writer : nullptr, nullptr, grabber, current, fps,
                                    nullptr, codec, service, metrics, still);
  }

  testing::LogCapture log;
  FakeGrabber grabber{kSize.X, kSize.Y};
  FakeEncoderService service;
  MediaMetrics metrics;
  std::shared_ptr<EncoderRecord> record = std::make_shared<EncoderRecord>();
  std::shared_ptr<RecordingWriter> writer = std::make_shared<RecordingWriter>();
  CurrentEncoder current;  // the session's, which outlives the streamer
};

// A is being encoded when B and C arrive: A is parked, B goes back at once when C supersedes
// it, and A goes back once its encode has succeeded. C, the latest, goes back at close.
TEST_F(StreamerTest, ParksTheFrameBeingEncodedAndReturnsEachFrameOnce) {
  record->Hold();
  auto streamer = Make();
  streamer->start();
  const RgbaImage* a = grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record->WaitEncodes(1));
  const RgbaImage* b = grabber.Push(kSize.X, kSize.Y);
  const RgbaImage* c = grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(grabber.WaitReturned(b));
  EXPECT_THAT(grabber.Returned(), ElementsAre(b));

  record->Release();
  ASSERT_TRUE(grabber.WaitReturned(a));
  streamer->close();
  EXPECT_THAT(grabber.Returned(), ElementsAre(b, a, c));
  EXPECT_EQ(record->encodedFrames[0], a);
  EXPECT_EQ(metrics.framesDropped.Value(), 1u);  // B, which was never encoded
}

// Every payload the track took is counted with its bytes, and every encode is timed.
TEST_F(StreamerTest, CountsTheFramesEncodedAndSentAndTimesEachEncode) {
  auto streamer =
      Make(200, encoders::kCodecH264, true, {.refineAfter = kNever, .keepAlive = kNever});
  streamer->start();
  for (size_t n = 1; n <= 3; ++n) {
    grabber.Push(kSize.X, kSize.Y);
    ASSERT_TRUE(writer->WaitCount(n));
  }
  streamer->close();
  EXPECT_EQ(metrics.framesEncoded.Value(), 3u);
  EXPECT_EQ(metrics.framesSent.Value(), 3u);
  EXPECT_EQ(metrics.videoBytesSent.Value(), 9u);  // the fake encoder's payloads are 3 bytes
  EXPECT_EQ(metrics.keyFramesSent.Value(), 0u);
  EXPECT_EQ(metrics.encodeSeconds.Read().cumulative.back(), 3u);
  EXPECT_EQ(metrics.framesDropped.Value(), 0u);
}

// The still frame goes out once more for the encoder to refine, and then as keep-alives.
TEST_F(StreamerTest, RefinesAStillFrameOnceAndThenKeepsItAlive) {
  auto streamer = Make(
      200, encoders::kCodecH264, true,
      {.refineAfter = std::chrono::milliseconds(20), .keepAlive = std::chrono::milliseconds(30)});
  streamer->start();
  const RgbaImage* only = grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record->WaitEncodes(4));
  ASSERT_TRUE(writer->WaitCount(4));
  streamer->close();
  EXPECT_THAT(record->encodedFrames, Each(only));
  EXPECT_THAT(grabber.Returned(), ElementsAre(only));
  EXPECT_GE(record->returnedBuffers, 4);
  std::lock_guard lock(record->signal.mu);
  ASSERT_GE(record->refined.size(), 4u);
  EXPECT_THAT(std::vector<bool>(record->refined.begin(), record->refined.begin() + 4),
              ElementsAre(false, true, false, false));
}

// Without repeats or refinements, every encode is of a frame that has just arrived.
TEST_F(StreamerTest, EncodesEachNewFrameOnArrival) {
  auto streamer =
      Make(200, encoders::kCodecH264, true, {.refineAfter = kNever, .keepAlive = kNever});
  streamer->start();
  std::vector<const RgbaImage*> pushed;
  for (size_t n = 1; n <= 3; ++n) {
    pushed.push_back(grabber.Push(kSize.X, kSize.Y));
    ASSERT_TRUE(record->WaitEncodes(n));
  }
  streamer->close();
  EXPECT_EQ(record->encodedFrames, pushed);
}

// While still, the next keep-alive is an hour away: the key frame asked for goes out at once.
TEST_F(StreamerTest, AKeyFrameRequestWhileStillIsEncodedAtOnce) {
  auto streamer =
      Make(200, encoders::kCodecH264, true, {.refineAfter = kNever, .keepAlive = kNever});
  streamer->start();
  const RgbaImage* only = grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record->WaitEncodes(1));
  streamer->ForceKeyFrame();
  ASSERT_TRUE(record->WaitEncodes(2));
  streamer->close();
  EXPECT_EQ(record->keyFrames, 1);
  EXPECT_THAT(record->encodedFrames, ElementsAre(only, only));
}

TEST_F(StreamerTest, ScalesFramesOfAnotherSizeIntoAReusedImage) {
  auto streamer = Make();
  streamer->start();
  const RgbaImage* large = grabber.Push(kSize.X * 2, kSize.Y * 2);
  ASSERT_TRUE(record->WaitEncodes(2));
  streamer->close();
  EXPECT_THAT(record->encodedSizes, Each(std::make_pair(kSize.X, kSize.Y)));
  EXPECT_NE(record->encodedFrames[0], large);
  EXPECT_EQ(record->encodedFrames[0], record->encodedFrames[1]);
  EXPECT_TRUE(log.Contains("Encoding frame: 64x48 -> payload"));
  EXPECT_FALSE(log.Contains("✗"));
}

// A raw frame of a width and height as the desk wrote it, with changed rectangles.
struct RawPicture {
  RawPicture(int64_t width, int64_t height, std::vector<shmem::DirtyRectInfo> rects = {})
      : pixels(static_cast<size_t>(width * height * 4)) {
    raw.Data = pixels;
    raw.Width = width;
    raw.Height = height;
    raw.Stride = width * 4;
    raw.DirtyRects = std::move(rects);
  }
  std::vector<uint8_t> pixels;
  shmem::RawFrame raw;
};

TEST_F(StreamerTest, RawFramesOfTheEncodersSizeAreEncodedInPlaceAndNeverGivenBack) {
  RawPicture picture(kSize.X, kSize.Y);
  auto streamer = Make();
  streamer->start();
  ASSERT_FALSE(grabber.RawFrames().TryPush(picture.raw));
  ASSERT_TRUE(record->WaitEncodes(1));
  streamer->close();
  EXPECT_EQ(record->encodedSizes[0], std::make_pair(kSize.X, kSize.Y));
  EXPECT_EQ(record->encodedFrames[0], nullptr);
  EXPECT_TRUE(grabber.Returned().empty());
}

// A desk that changed size before the stream's Reinit: the H.264 stream goes on at its own
// size instead of failing every frame until it gives up; the delta encoder scales by itself.
TEST_F(StreamerTest, RawFramesOfAnotherSizeAreScaledForEncodersOfAFixedSize) {
  for (encoders::Codec codec : {encoders::kCodecH264, encoders::kCodecDelta}) {
    SCOPED_TRACE(codec);
    testing::LogCapture codecLog;
    auto local = std::make_shared<EncoderRecord>();
    RawPicture picture(kSize.X / 2, kSize.Y / 2);
    CurrentEncoder encoder(ShareEncoder(std::make_unique<FakeEncoder>(kSize, local)), kSize);
    auto streamer = newRTCStreamerWithConfig(writer, nullptr, grabber, encoder, 200, nullptr, codec,
                                             service, metrics);
    streamer->start();
    ASSERT_FALSE(grabber.RawFrames().TryPush(picture.raw));
    ASSERT_TRUE(local->WaitEncodes(2));
    streamer->close();
    if (codec == encoders::kCodecH264) {
      EXPECT_EQ(local->encodedSizes[0], std::make_pair(kSize.X, kSize.Y));
      EXPECT_NE(local->encodedFrames[0], nullptr);
      EXPECT_FALSE(codecLog.Contains("✗"));
    } else {  // handed on as it is (this fake encoder then refuses it)
      EXPECT_EQ(local->encodedSizes[0], std::make_pair(kSize.X / 2, kSize.Y / 2));
    }
  }
}

// The desk's rectangles reach the delta encoder with the frame they belong to, and a frame
// encoded again carries none, so that a still desk costs nothing.
TEST_F(StreamerTest, DeltaEncoderGetsTheRectanglesOfFreshFramesOnly) {
  RawPicture picture(kSize.X, kSize.Y, {{1, 2, 3, 4}});
  auto streamer = Make(200, encoders::kCodecDelta);
  streamer->start();
  ASSERT_FALSE(grabber.RawFrames().TryPush(picture.raw));
  ASSERT_TRUE(record->WaitEncodes(3));
  streamer->close();
  std::lock_guard lock(record->signal.mu);
  ASSERT_GE(record->rawRectCounts.size(), 3u);
  EXPECT_EQ(record->rawRectCounts[0], 1u);
  EXPECT_EQ(record->rawRectCounts[1], 0u);
  EXPECT_EQ(record->rawRectCounts[2], 0u);
  // Told nothing before each raw encode: no list left over from an earlier frame applies.
  EXPECT_THAT(record->toldRects, Each(::testing::IsEmpty()));
}

// The pipeline stamps each sample with the time it is written, and the log's clock follows the
// same times: the refinement about 100 ms after the first sample is about 9000 ticks later (the
// first sample is written a moment after its turn began), not the 3000 of one frame period.
TEST_F(StreamerTest, WritesSamplesOfOneFramePeriodOnTheNinetyKilohertzClock) {
  auto streamer = Make(30, encoders::kCodecH264, true,
                       {.refineAfter = std::chrono::milliseconds(100), .keepAlive = kNever});
  streamer->start();
  grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(writer->WaitCount(2));
  streamer->close();
  EXPECT_THAT(writer->Durations(), Each(std::chrono::nanoseconds(33'333'333)));
  EXPECT_TRUE(grabber.started);
  EXPECT_EQ(grabber.targetFps, 30);
  EXPECT_FALSE(grabber.calcDiffRect);
  const std::string text = log.Text();
  EXPECT_THAT(text, HasSubstr("✓ Fixed-rate output enabled: 30 FPS (interval: 33.333333ms)"));
  EXPECT_THAT(text, HasSubstr("✓ Sending video sample #1: size=3 bytes, duration=33.333333ms, "
                              "timestamp=0"));
  const std::string second =
      "✓ Sending video sample #2: size=3 bytes, duration=33.333333ms, "
      "timestamp=";
  const size_t at = text.find(second);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GE(std::stol(text.substr(at + second.size())), 8000);
  EXPECT_THAT(text, HasSubstr("✓ Output stats: sent=1, received=1, FPS=30 (isRaw=false)"));
  EXPECT_THAT(text, HasSubstr("✓ Streamer stopped after sending"));
}

// Each failing step, and the log line it leaves at its source for every frame.
struct ErrorCase {
  const char* name;
  std::function<void(EncoderRecord&, RecordingWriter&)> arrange;
  bool withoutTrack;
  const char* perFrameLine;
  const char* streamError;
};

class StreamerErrorTest : public StreamerTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(StreamerErrorTest, StopsOutputAfterTwentyOneErrorsAndLogsTheFirstFive) {
  const ErrorCase& param = GetParam();
  param.arrange(*record, *writer);
  auto streamer = Make(200, encoders::kCodecH264, !param.withoutTrack);
  streamer->start();
  grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record->WaitEncodes(21));
  streamer->close();
  EXPECT_EQ(record->EncodeCount(), 21u);
  const std::string text = log.Text();
  EXPECT_EQ(fakes::Occurrences(text, param.streamError), 5u);
  EXPECT_EQ(fakes::Occurrences(text, "✗ Stream error at frame "), 5u);
  EXPECT_THAT(text, HasSubstr("✗ Too many stream errors (21), stopping streamer"));
  EXPECT_THAT(text, HasSubstr(param.perFrameLine));
  EXPECT_THAT(text, Not(HasSubstr("✓ Streamer stopped after")));
  EXPECT_EQ(grabber.Returned().size(), 1u);  // close gives back what the output left behind
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StreamerErrorTest,
    ::testing::Values(
        ErrorCase{"Encode", [](EncoderRecord& r, RecordingWriter&) { r.failEncodes = true; }, false,
                  "✗ Encode error at frame 0: encoder refused the frame",
                  "✗ Stream error at frame 0: encoder refused the frame"},
        ErrorCase{"WriteSample", [](EncoderRecord&, RecordingWriter& w) { w.fail = true; }, false,
                  "✗ WriteSample error at frame 21: track refused the sample",
                  "✗ Stream error at frame 0: track refused the sample"},
        ErrorCase{"NoTrack", [](EncoderRecord&, RecordingWriter&) {}, true,
                  "Creating streamer: mode=0, codec=1, hasTrack=false, hasDataChannel=false",
                  "✗ Stream error at frame 0: video track not available"}),
    [](const ::testing::TestParamInfo<ErrorCase>& tested) { return tested.param.name; });

TEST_F(StreamerTest, StartAndCloseAreOneShot) {
  const size_t baseline = fakes::ThreadCount();
  auto streamer = Make();
  streamer->start();
  streamer->start();
  streamer->close();
  streamer->close();
  streamer->start();
  EXPECT_EQ(fakes::ThreadCount(), baseline);
  EXPECT_EQ(fakes::Occurrences(log.Text(), "✓ Starting streamer: mode=0, codec=1"), 1u);
  EXPECT_EQ(fakes::Occurrences(log.Text(), "✓ Streamer stopped after sending 0 frames"), 1u);
}

// A closed streamer holds the encoder no more, so that its owner's release closes it at once.
TEST_F(StreamerTest, CloseJoinsTheThreadsAndStopsUsingTheEncoder) {
  const size_t baseline = fakes::ThreadCount();
  auto streamer = Make();
  streamer->start();
  const RgbaImage* frame = grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record->WaitEncodes(1));
  streamer->close();
  EXPECT_EQ(fakes::ThreadCount(), baseline);
  EXPECT_THAT(grabber.Returned(), ElementsAre(frame));
  streamer->ForceKeyFrame();
  EXPECT_EQ(record->keyFrames, 0);
  EXPECT_FALSE(streamer->Reinit({32, 24}));
  EXPECT_EQ(current.Size(), kSize);

  EXPECT_FALSE(record->closed);
  EXPECT_EQ(current.Release().use_count(), 1);
  EXPECT_TRUE(record->closed);
  EXPECT_FALSE(record->closedWhileEncoding);
}

TEST_F(StreamerTest, ReinitSwapsInANewEncoderAndAsksItForAKeyFrame) {
  auto streamer = Make();
  streamer->start();
  grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record->WaitEncodes(1));
  ASSERT_TRUE(streamer->Reinit({32, 24}));
  ASSERT_EQ(service.Records().size(), 1u);
  std::shared_ptr<EncoderRecord> next = service.Records()[0];
  EXPECT_EQ(next->keyFrames, 1);
  EXPECT_EQ(grabber.Screen().Bounds, capture::RectOfSize(32, 24));
  grabber.Push(32, 24);
  ASSERT_TRUE(next->WaitEncodes(2));
  streamer->close();
  EXPECT_THAT(next->encodedSizes, Each(std::make_pair(int64_t{32}, int64_t{24})));
  EXPECT_EQ(current.Size(), (encoders::Point{32, 24}));
  EXPECT_TRUE(record->closed);
  EXPECT_FALSE(record->closedWhileEncoding);
  EXPECT_TRUE(log.Contains("✓ Streamer re-initializing for 32x24"));
  EXPECT_TRUE(log.Contains("✓ Streamer re-initialized successfully with new encoder"));
  EXPECT_TRUE(log.Contains("✓ Keyframe requested via encoder interface"));
}

// A link narrower than the profile is still narrow after a resize: the loss controller's last
// rate goes to the new encoder at once, not after the browser's next report.
TEST_F(StreamerTest, ReinitKeepsTheRateLastAskedFor) {
  auto streamer = Make();
  ASSERT_TRUE(streamer->Reinit({32, 24}));
  EXPECT_EQ(service.Records()[0]->bitrate, 0);  // no rate asked for: the encoder keeps its own

  streamer->SetBitrate(1'700'000);
  EXPECT_EQ(service.Records()[0]->bitrate, 1'700'000);
  ASSERT_TRUE(streamer->Reinit({40, 30}));
  ASSERT_EQ(service.Records().size(), 2u);
  EXPECT_EQ(service.Records()[1]->bitrate, 1'700'000);
  streamer->close();
}

TEST_F(StreamerTest, FailedReinitKeepsTheOldEncoderAndSize) {
  auto streamer = Make(200, encoders::kCodecVP8);  // the fake service has no VP8
  grabber.reinitResult = [] { return Status(Fail("ring gone")); };
  Status grabberFailed = streamer->Reinit({32, 24});
  ASSERT_FALSE(grabberFailed);
  EXPECT_EQ(grabberFailed.error().message(), "grabber reinit failed: ring gone");
  EXPECT_EQ(grabberFailed.error().root().message(), "ring gone");

  grabber.reinitResult = [] { return Status{}; };
  Status encoderFailed = streamer->Reinit({32, 24});
  ASSERT_FALSE(encoderFailed);
  EXPECT_EQ(encoderFailed.error().message(), "encoder re-creation failed: Codec not supported");

  streamer->start();
  grabber.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record->WaitEncodes(1));
  streamer->ForceKeyFrame();
  streamer->close();
  EXPECT_EQ(record->encodedSizes[0], std::make_pair(kSize.X, kSize.Y));
  EXPECT_EQ(record->keyFrames, 1);
  EXPECT_EQ(current.Size(), kSize);
}

}  // namespace
}  // namespace qv::rtc

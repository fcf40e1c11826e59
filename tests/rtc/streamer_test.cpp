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
    current_.Set(ShareEncoder(std::make_unique<FakeEncoder>(kSize, record_)), kSize);
    return newRTCStreamerWithConfig(withTrack ? writer_ : nullptr, nullptr, grabber_, current_, fps,
                                    nullptr, codec, service_, metrics_, still);
  }

  testing::LogCapture log_;
  FakeGrabber grabber_{kSize.X, kSize.Y};
  FakeEncoderService service_;
  MediaMetrics metrics_;
  std::shared_ptr<EncoderRecord> record_ = std::make_shared<EncoderRecord>();
  std::shared_ptr<RecordingWriter> writer_ = std::make_shared<RecordingWriter>();
  CurrentEncoder current_;  // the session's, which outlives the streamer
};

// A is being encoded when B and C arrive: A is parked, B goes back at once when C supersedes
// it, and A goes back once its encode has succeeded. C, the latest, goes back at close.
TEST_F(StreamerTest, ParksTheFrameBeingEncodedAndReturnsEachFrameOnce) {
  record_->Hold();
  auto streamer = Make();
  streamer->start();
  const RgbaImage* a = grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record_->WaitEncodes(1));
  const RgbaImage* b = grabber_.Push(kSize.X, kSize.Y);
  const RgbaImage* c = grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(grabber_.WaitReturned(b));
  EXPECT_THAT(grabber_.Returned(), ElementsAre(b));

  record_->Release();
  ASSERT_TRUE(grabber_.WaitReturned(a));
  streamer->close();
  EXPECT_THAT(grabber_.Returned(), ElementsAre(b, a, c));
  EXPECT_EQ(record_->encodedFrames[0], a);
  EXPECT_EQ(metrics_.framesDropped.Value(), 1u);  // B, which was never encoded
}

// Every payload the track took is counted with its bytes, and every encode is timed.
TEST_F(StreamerTest, CountsTheFramesEncodedAndSentAndTimesEachEncode) {
  auto streamer =
      Make(200, encoders::kCodecH264, true, {.refineAfter = kNever, .keepAlive = kNever});
  streamer->start();
  for (size_t n = 1; n <= 3; ++n) {
    grabber_.Push(kSize.X, kSize.Y);
    ASSERT_TRUE(writer_->WaitCount(n));
  }
  streamer->close();
  EXPECT_EQ(metrics_.framesEncoded.Value(), 3u);
  EXPECT_EQ(metrics_.framesSent.Value(), 3u);
  EXPECT_EQ(metrics_.videoBytesSent.Value(), 9u);  // the fake encoder's payloads are 3 bytes
  EXPECT_EQ(metrics_.keyFramesSent.Value(), 0u);
  EXPECT_EQ(metrics_.encodeSeconds.Read().cumulative.back(), 3u);
  EXPECT_EQ(metrics_.framesDropped.Value(), 0u);
}

// The still frame goes out once more for the encoder to refine, and then as keep-alives.
TEST_F(StreamerTest, RefinesAStillFrameOnceAndThenKeepsItAlive) {
  auto streamer = Make(
      200, encoders::kCodecH264, true,
      {.refineAfter = std::chrono::milliseconds(20), .keepAlive = std::chrono::milliseconds(30)});
  streamer->start();
  const RgbaImage* only = grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record_->WaitEncodes(4));
  ASSERT_TRUE(writer_->WaitCount(4));
  streamer->close();
  EXPECT_THAT(record_->encodedFrames, Each(only));
  EXPECT_THAT(grabber_.Returned(), ElementsAre(only));
  EXPECT_GE(record_->returnedBuffers, 4);
  std::lock_guard lock(record_->signal.mu);
  ASSERT_GE(record_->refined.size(), 4u);
  EXPECT_THAT(std::vector<bool>(record_->refined.begin(), record_->refined.begin() + 4),
              ElementsAre(false, true, false, false));
}

// Without repeats or refinements, every encode is of a frame that has just arrived.
TEST_F(StreamerTest, EncodesEachNewFrameOnArrival) {
  auto streamer =
      Make(200, encoders::kCodecH264, true, {.refineAfter = kNever, .keepAlive = kNever});
  streamer->start();
  std::vector<const RgbaImage*> pushed;
  for (size_t n = 1; n <= 3; ++n) {
    pushed.push_back(grabber_.Push(kSize.X, kSize.Y));
    ASSERT_TRUE(record_->WaitEncodes(n));
  }
  streamer->close();
  EXPECT_EQ(record_->encodedFrames, pushed);
}

// While still, the next keep-alive is an hour away: the key frame asked for goes out at once.
TEST_F(StreamerTest, AKeyFrameRequestWhileStillIsEncodedAtOnce) {
  auto streamer =
      Make(200, encoders::kCodecH264, true, {.refineAfter = kNever, .keepAlive = kNever});
  streamer->start();
  const RgbaImage* only = grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record_->WaitEncodes(1));
  streamer->ForceKeyFrame();
  ASSERT_TRUE(record_->WaitEncodes(2));
  streamer->close();
  EXPECT_EQ(record_->keyFrames, 1);
  EXPECT_THAT(record_->encodedFrames, ElementsAre(only, only));
}

TEST_F(StreamerTest, ScalesFramesOfAnotherSizeIntoAReusedImage) {
  auto streamer = Make();
  streamer->start();
  const RgbaImage* large = grabber_.Push(kSize.X * 2, kSize.Y * 2);
  ASSERT_TRUE(record_->WaitEncodes(2));
  streamer->close();
  EXPECT_THAT(record_->encodedSizes, Each(std::make_pair(kSize.X, kSize.Y)));
  EXPECT_NE(record_->encodedFrames[0], large);
  EXPECT_EQ(record_->encodedFrames[0], record_->encodedFrames[1]);
  EXPECT_TRUE(log_.Contains("Encoding frame: 64x48 -> payload"));
  EXPECT_FALSE(log_.Contains("✗"));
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
  ASSERT_FALSE(grabber_.RawFrames().TryPush(picture.raw));
  ASSERT_TRUE(record_->WaitEncodes(1));
  streamer->close();
  EXPECT_EQ(record_->encodedSizes[0], std::make_pair(kSize.X, kSize.Y));
  EXPECT_EQ(record_->encodedFrames[0], nullptr);
  EXPECT_TRUE(grabber_.Returned().empty());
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
    auto streamer = newRTCStreamerWithConfig(writer_, nullptr, grabber_, encoder, 200, nullptr,
                                             codec, service_, metrics_);
    streamer->start();
    ASSERT_FALSE(grabber_.RawFrames().TryPush(picture.raw));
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
  ASSERT_FALSE(grabber_.RawFrames().TryPush(picture.raw));
  ASSERT_TRUE(record_->WaitEncodes(3));
  streamer->close();
  std::lock_guard lock(record_->signal.mu);
  ASSERT_GE(record_->rawRectCounts.size(), 3u);
  EXPECT_EQ(record_->rawRectCounts[0], 1u);
  EXPECT_EQ(record_->rawRectCounts[1], 0u);
  EXPECT_EQ(record_->rawRectCounts[2], 0u);
  // Told nothing before each raw encode: no list left over from an earlier frame applies.
  EXPECT_THAT(record_->toldRects, Each(::testing::IsEmpty()));
}

// The pipeline stamps each sample with the time it is written, and the log's clock follows the
// same times: the refinement about 100 ms after the first sample is about 9000 ticks later (the
// first sample is written a moment after its turn began), not the 3000 of one frame period.
TEST_F(StreamerTest, WritesSamplesOfOneFramePeriodOnTheNinetyKilohertzClock) {
  auto streamer = Make(30, encoders::kCodecH264, true,
                       {.refineAfter = std::chrono::milliseconds(100), .keepAlive = kNever});
  streamer->start();
  grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(writer_->WaitCount(2));
  streamer->close();
  EXPECT_THAT(writer_->Durations(), Each(std::chrono::nanoseconds(33'333'333)));
  EXPECT_TRUE(grabber_.started);
  EXPECT_EQ(grabber_.targetFps, 30);
  EXPECT_FALSE(grabber_.calcDiffRect);
  const std::string text = log_.Text();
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
  param.arrange(*record_, *writer_);
  auto streamer = Make(200, encoders::kCodecH264, !param.withoutTrack);
  streamer->start();
  grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record_->WaitEncodes(21));
  streamer->close();
  EXPECT_EQ(record_->EncodeCount(), 21u);
  const std::string text = log_.Text();
  EXPECT_EQ(fakes::Occurrences(text, param.streamError), 5u);
  EXPECT_EQ(fakes::Occurrences(text, "✗ Stream error at frame "), 5u);
  EXPECT_THAT(text, HasSubstr("✗ Too many stream errors (21), stopping streamer"));
  EXPECT_THAT(text, HasSubstr(param.perFrameLine));
  EXPECT_THAT(text, Not(HasSubstr("✓ Streamer stopped after")));
  EXPECT_EQ(grabber_.Returned().size(), 1u);  // close gives back what the output left behind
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
  EXPECT_EQ(fakes::Occurrences(log_.Text(), "✓ Starting streamer: mode=0, codec=1"), 1u);
  EXPECT_EQ(fakes::Occurrences(log_.Text(), "✓ Streamer stopped after sending 0 frames"), 1u);
}

// A closed streamer holds the encoder no more, so that its owner's release closes it at once.
TEST_F(StreamerTest, CloseJoinsTheThreadsAndStopsUsingTheEncoder) {
  const size_t baseline = fakes::ThreadCount();
  auto streamer = Make();
  streamer->start();
  const RgbaImage* frame = grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record_->WaitEncodes(1));
  streamer->close();
  EXPECT_EQ(fakes::ThreadCount(), baseline);
  EXPECT_THAT(grabber_.Returned(), ElementsAre(frame));
  streamer->ForceKeyFrame();
  EXPECT_EQ(record_->keyFrames, 0);
  EXPECT_FALSE(streamer->Reinit({32, 24}));
  EXPECT_EQ(current_.Size(), kSize);

  EXPECT_FALSE(record_->closed);
  EXPECT_EQ(current_.Release().use_count(), 1);
  EXPECT_TRUE(record_->closed);
  EXPECT_FALSE(record_->closedWhileEncoding);
}

TEST_F(StreamerTest, ReinitSwapsInANewEncoderAndAsksItForAKeyFrame) {
  auto streamer = Make();
  streamer->start();
  grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record_->WaitEncodes(1));
  ASSERT_TRUE(streamer->Reinit({32, 24}));
  ASSERT_EQ(service_.Records().size(), 1u);
  std::shared_ptr<EncoderRecord> next = service_.Records()[0];
  EXPECT_EQ(next->keyFrames, 1);
  EXPECT_EQ(grabber_.Screen().Bounds, capture::RectOfSize(32, 24));
  grabber_.Push(32, 24);
  ASSERT_TRUE(next->WaitEncodes(2));
  streamer->close();
  EXPECT_THAT(next->encodedSizes, Each(std::make_pair(int64_t{32}, int64_t{24})));
  EXPECT_EQ(current_.Size(), (encoders::Point{32, 24}));
  EXPECT_TRUE(record_->closed);
  EXPECT_FALSE(record_->closedWhileEncoding);
  EXPECT_TRUE(log_.Contains("✓ Streamer re-initializing for 32x24"));
  EXPECT_TRUE(log_.Contains("✓ Streamer re-initialized successfully with new encoder"));
  EXPECT_TRUE(log_.Contains("✓ Keyframe requested via encoder interface"));
}

// A link narrower than the profile is still narrow after a resize: the loss controller's last
// rate goes to the new encoder at once, not after the browser's next report.
TEST_F(StreamerTest, ReinitKeepsTheRateLastAskedFor) {
  auto streamer = Make();
  ASSERT_TRUE(streamer->Reinit({32, 24}));
  EXPECT_EQ(service_.Records()[0]->bitrate, 0);  // no rate asked for: the encoder keeps its own

  streamer->SetBitrate(1'700'000);
  EXPECT_EQ(service_.Records()[0]->bitrate, 1'700'000);
  ASSERT_TRUE(streamer->Reinit({40, 30}));
  ASSERT_EQ(service_.Records().size(), 2u);
  EXPECT_EQ(service_.Records()[1]->bitrate, 1'700'000);
  streamer->close();
}

TEST_F(StreamerTest, FailedReinitKeepsTheOldEncoderAndSize) {
  auto streamer = Make(200, encoders::kCodecVP8);  // the fake service has no VP8
  grabber_.reinitResult = [] { return Status(Fail("ring gone")); };
  Status grabberFailed = streamer->Reinit({32, 24});
  ASSERT_FALSE(grabberFailed);
  EXPECT_EQ(grabberFailed.error().message(), "grabber reinit failed: ring gone");
  EXPECT_EQ(grabberFailed.error().root().message(), "ring gone");

  grabber_.reinitResult = [] { return Status{}; };
  Status encoderFailed = streamer->Reinit({32, 24});
  ASSERT_FALSE(encoderFailed);
  EXPECT_EQ(encoderFailed.error().message(), "encoder re-creation failed: Codec not supported");

  streamer->start();
  grabber_.Push(kSize.X, kSize.Y);
  ASSERT_TRUE(record_->WaitEncodes(1));
  streamer->ForceKeyFrame();
  streamer->close();
  EXPECT_EQ(record_->encodedSizes[0], std::make_pair(kSize.X, kSize.Y));
  EXPECT_EQ(record_->keyFrames, 1);
  EXPECT_EQ(current_.Size(), kSize);
}

}  // namespace
}  // namespace qv::rtc

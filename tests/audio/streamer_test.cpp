#include "audio/streamer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/fake_desk.h"
#include "common/log_capture.h"

namespace qv::audio {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesk;

// Generous: these waits end on a condition, the deadline only stops a broken test.
constexpr auto kDeadline = 30s;

// An audio track that keeps every packet and lets a test wait for what it expects. It can hold
// the streamer inside a write, so a test looks at the log between two ticks.
class FakeTrack : public SampleWriter {
 public:
  Status WriteSample(std::span<const uint8_t> data, std::chrono::nanoseconds duration) override {
    std::unique_lock lock(mu_);
    packets_.emplace_back(data.begin(), data.end());
    durations_.push_back(duration);
    written_.notify_all();
    written_.wait(lock, [&] { return packets_.size() != hold_at_; });
    return {};
  }

  // The write of packet number `count` waits until Release.
  void HoldAt(size_t count) {
    std::lock_guard lock(mu_);
    hold_at_ = count;
  }
  void Release() {
    HoldAt(0);
    written_.notify_all();
  }

  bool WaitFor(const std::function<bool(const std::vector<Bytes>&)>& done) {
    std::unique_lock lock(mu_);
    return written_.wait_for(lock, kDeadline, [&] { return done(packets_); });
  }
  bool WaitForCount(size_t count) {
    return WaitFor([count](const auto& packets) { return packets.size() >= count; });
  }

  std::vector<Bytes> packets() {
    std::lock_guard lock(mu_);
    return packets_;
  }
  std::vector<std::chrono::nanoseconds> durations() {
    std::lock_guard lock(mu_);
    return durations_;
  }

 private:
  std::mutex mu_;
  std::condition_variable written_;
  std::vector<Bytes> packets_;
  std::vector<std::chrono::nanoseconds> durations_;
  size_t hold_at_ = 0;
};

// Opens the ring as the system does, counting attempts, failing the first `failures` of them.
class CountingOpener {
 public:
  explicit CountingOpener(int failures = 0) : failures_(failures) {}

  StreamerOptions Options(std::chrono::nanoseconds connect_interval) {
    return {.connectInterval = connect_interval,
            .framePeriod = 1ms,
            .openCapture = [this](std::string_view id) { return Open(id); }};
  }

  bool WaitForAttempts(int count) {
    std::unique_lock lock(mu_);
    return attempted_.wait_for(lock, kDeadline, [&] { return attempts_ >= count; });
  }
  int attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }

 private:
  Result<std::unique_ptr<AudioCapture>> Open(std::string_view id) {
    Result<std::unique_ptr<AudioCapture>> capture =
        attempts() < failures_ ? Fail("not yet") : NewAudioCapture(id);
    {
      std::lock_guard lock(mu_);
      ++attempts_;
    }
    attempted_.notify_all();
    return capture;
  }

  const int failures_;
  std::mutex mu_;
  std::condition_variable attempted_;
  int attempts_ = 0;
};

int CountOf(const std::string& text, const std::string& fragment) {
  int count = 0;
  for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
    ++count;
  }
  return count;
}

// Silence from an encoder that has heard nothing yet packs into a few bytes (DTX); 20 ms of a
// tone at 256 kbit/s take hundreds.
constexpr size_t kSilenceMaxBytes = 16;
bool IsSound(const Bytes& packet) { return packet.size() > kSilenceMaxBytes; }

TEST(AudioStreamerTest, SendsSilenceWhileTheRingIsEmptyAndSoundOnceItHasSome) {
  qv::testing::LogCapture log;
  FakeDesk desk;
  FakeTrack track;
  CountingOpener opener(/*failures=*/2);
  AudioStreamer streamer(desk.session_id(), track, opener.Options(1ms));
  ASSERT_TRUE(streamer.Start());

  ASSERT_TRUE(track.WaitForCount(5));  // connected and reading from the desk's position
  constexpr int kSoundFrames = 5;
  desk.Write(testing::AsBytes(testing::StereoTone(kSoundFrames * 960, 440)));
  ASSERT_TRUE(track.WaitFor([](const std::vector<Bytes>& packets) {
    return std::count_if(packets.begin(), packets.end(), IsSound) >= kSoundFrames;
  }));
  streamer.Stop();

  const std::vector<Bytes> packets = track.packets();
  const auto first_sound = std::find_if(packets.begin(), packets.end(), IsSound);
  EXPECT_GE(first_sound - packets.begin(), 5);
  EXPECT_TRUE(std::none_of(packets.begin(), first_sound, IsSound)) << "sound before the desk's";
  for (auto duration : track.durations()) EXPECT_EQ(duration, 20ms);
  EXPECT_TRUE(log.Contains("[AUDIO] Audio capture connected after 2 attempts\n"));
}

TEST(AudioStreamerTest, LogsSilenceOncePerRunOfEmptyTicksAtTheFiftyFirst) {
  qv::testing::LogCapture log;
  FakeDesk desk;
  FakeTrack track;
  CountingOpener opener;
  AudioStreamer streamer(desk.session_id(), track, opener.Options(1ms));
  track.HoldAt(50);
  const struct ReleaseFirst {  // a failed assertion must not leave the thread held at Stop
    FakeTrack& track;
    ~ReleaseFirst() { track.Release(); }
  } release_first{track};
  ASSERT_TRUE(streamer.Start());

  ASSERT_TRUE(track.WaitForCount(50));
  EXPECT_FALSE(log.Contains("No audio data available"));  // 50 empty ticks are not enough
  track.Release();
  ASSERT_TRUE(track.WaitForCount(60));
  EXPECT_EQ(CountOf(log.Text(), "[AUDIO] No audio data available, sending silence...\n"), 1);

  // One frame of sound ends the run; the next run logs again at its own 51st tick. The frame
  // is read at the first or second tick after the write.
  desk.Write(testing::AsBytes(testing::StereoTone(960, 440)));
  const size_t written_at = track.packets().size();
  ASSERT_TRUE(track.WaitForCount(written_at + 2 + 60));
  streamer.Stop();
  EXPECT_EQ(CountOf(log.Text(), "No audio data available"), 2);
}

TEST(AudioStreamerTest, GivesUpAfterThirtyAttemptsLoggingSomeOfThem) {
  qv::testing::LogCapture log;
  FakeTrack track;
  CountingOpener opener;
  AudioStreamer streamer(FakeDesk::UniqueSessionId(), track, opener.Options(1ms));
  ASSERT_TRUE(streamer.Start());
  ASSERT_TRUE(opener.WaitForAttempts(30));
  // Stopping cuts the last wait short; the give-up check comes before the stop check.
  streamer.Stop();

  EXPECT_EQ(opener.attempts(), 30);
  const std::string text = log.Text();
  for (int attempt : {1, 10, 20, 30}) {
    EXPECT_EQ(CountOf(text, "[AUDIO] Waiting for audio shared memory (attempt " +
                                std::to_string(attempt) + "/30): failed to open shared memory"),
              1)
        << attempt;
  }
  EXPECT_EQ(CountOf(text, "[AUDIO] Waiting for audio shared memory"), 4);
  EXPECT_TRUE(log.Contains("[AUDIO] Failed to connect to audio shared memory after 30 attempts\n"));
  EXPECT_FALSE(log.Contains("Capture loop stopped"));
  EXPECT_TRUE(track.packets().empty());
}

TEST(AudioStreamerTest, StopDuringTheConnectPhaseEndsItBeforeTheNextAttempt) {
  qv::testing::LogCapture log;
  FakeTrack track;
  CountingOpener opener;
  AudioStreamer streamer(FakeDesk::UniqueSessionId(), track, opener.Options(1h));
  ASSERT_TRUE(streamer.Start());
  ASSERT_TRUE(opener.WaitForAttempts(1));
  streamer.Stop();  // returns without waiting out the hour

  EXPECT_EQ(opener.attempts(), 1);
  EXPECT_FALSE(log.Contains("Failed to connect"));
  EXPECT_TRUE(log.Contains("[AUDIO] Streamer stopped\n"));
}

// The capture and the encoder are closed only once the thread has ended; a second Start runs
// no second thread, and Stop is done once.
TEST(AudioStreamerTest, StopJoinsTheThreadBeforeClosingWhatItUses) {
  qv::testing::LogCapture log;
  FakeDesk desk;
  FakeTrack track;
  CountingOpener opener;
  AudioStreamer streamer(desk.session_id(), track, opener.Options(1ms));
  ASSERT_TRUE(streamer.Start());
  ASSERT_TRUE(streamer.Start());
  EXPECT_TRUE(streamer.IsRunning());
  ASSERT_TRUE(track.WaitForCount(3));
  streamer.Stop();
  streamer.Stop();
  EXPECT_FALSE(streamer.IsRunning());

  const std::string text = log.Text();
  EXPECT_EQ(CountOf(text, "[AUDIO] Streamer started for session: " + desk.session_id() + "\n"), 1);
  EXPECT_EQ(CountOf(text, "[AUDIO] Streamer stopped\n"), 1);
  EXPECT_EQ(opener.attempts(), 1);
  const size_t loop_stopped = text.find("[AUDIO] Capture loop stopped\n");
  const size_t capture_closed = text.find("[AUDIO] Capture closed\n");
  const size_t encoder_closed = text.find("[AUDIO] Encoder closed after");
  const size_t stopped = text.find("[AUDIO] Streamer stopped\n");
  ASSERT_NE(loop_stopped, std::string::npos);
  EXPECT_LT(loop_stopped, capture_closed);
  EXPECT_LT(capture_closed, encoder_closed);
  EXPECT_LT(encoder_closed, stopped);
}

}  // namespace
}  // namespace qv::audio

// How a payload leaves the streamer: as one media sample on the video track, or as messages on
// the browser's data channel. Called by the output thread only, one payload at a time.
#include <chrono>
#include <ratio>

#include "common/log.h"
#include "rtc/internal/chunked_send.h"
#include "rtc/internal/duration_text.h"
#include "rtc/internal/rtc_streamer.h"

namespace qv::rtc::internal {
namespace {

using VideoClockTicks = std::chrono::duration<int64_t, std::ratio<1, 90000>>;

bool LogSample(int64_t frameCount) { return frameCount <= 10 || frameCount % 100 == 0; }

// The browser's data channel as the video delivery sees it.
class BrowserChannel final : public MessageChannel {
 public:
  explicit BrowserChannel(webrtc::DataChannel& channel) : channel(channel) {}
  webrtc::DataChannelState ReadyState() const override { return channel.ReadyState(); }
  uint64_t BufferedAmount() const override { return channel.BufferedAmount(); }
  Status Send(std::span<const uint8_t> message) override { return channel.Send(message); }
  Status Send(Bytes buffer, size_t size, BufferPool& pool) override {
    return channel.Send(std::move(buffer), size, pool);
  }

 private:
  webrtc::DataChannel& channel;
};

}  // namespace

Status rtcStreamer::sendViaVideoTrack(const encoders::Payload& payload) {
  if (!track) return Fail("video track not available");
  const auto duration = std::chrono::nanoseconds(1'000'000'000 / fps);
  const Clock::time_point now = Clock::now();
  if (!firstSample) firstSample = now;
  timestamp = static_cast<uint32_t>(
      std::chrono::duration_cast<VideoClockTicks>(now - *firstSample).count());
  if (LogSample(frameCount)) {
    log::Printf("✓ Sending video sample #%lld: size=%zu bytes, duration=%s, timestamp=%u",
                static_cast<long long>(frameCount), payload.size(), DurationText(duration).c_str(),
                timestamp);
  }
  if (Status written = track->WriteSample(payload, duration); !written) {
    log::Printf("✗ WriteSample error at frame %lld: %s", static_cast<long long>(frameCount),
                written.error().message().c_str());
    return written;
  }
  return {};
}

Status rtcStreamer::sendViaDataChannel(const encoders::Payload& payload) {
  if (!dataChannel) return {};
  BrowserChannel channel(*dataChannel);
  return SendVideoPayload(channel, payload, frameCount, {skippedFrameCount, qualityLevel});
}

}  // namespace qv::rtc::internal

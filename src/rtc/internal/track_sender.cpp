#include "rtc/internal/track_sender.h"

#include <ratio>
#include <utility>

#include "common/log.h"
#include "rtc/internal/duration_text.h"

namespace qv::rtc::internal {
namespace {

using VideoClockTicks = std::chrono::duration<int64_t, std::ratio<1, 90000>>;

bool LogSample(int64_t frameCount) { return frameCount <= 10 || frameCount % 100 == 0; }

}  // namespace

TrackSender::TrackSender(std::shared_ptr<audio::SampleWriter> track, int fps)
    : track_(std::move(track)), duration_(std::chrono::nanoseconds(1'000'000'000 / fps)) {}

Status TrackSender::Send(const encoders::Payload& payload, int64_t frameCount) {
  if (!track_) return Fail("video track not available");
  const Clock::time_point now = Clock::now();
  if (!firstSample_) firstSample_ = now;
  const auto timestamp = static_cast<uint32_t>(
      std::chrono::duration_cast<VideoClockTicks>(now - *firstSample_).count());
  if (LogSample(frameCount)) {
    log::Printf("✓ Sending video sample #%lld: size=%zu bytes, duration=%s, timestamp=%u",
                static_cast<long long>(frameCount), payload.size(), DurationText(duration_).c_str(),
                timestamp);
  }
  if (Status written = track_->WriteSample(payload, duration_); !written) {
    log::Printf("✗ WriteSample error at frame %lld: %s", static_cast<long long>(frameCount),
                written.error().message().c_str());
    return written;
  }
  return {};
}

}  // namespace qv::rtc::internal

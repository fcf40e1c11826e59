// TrackSender: sends each payload as one media sample of one frame period on the video track,
// and logs the first samples (and every hundredth) with their place on the 90 kHz clock. The
// media pipeline stamps each sample with the time it is written, as frames come at irregular
// times; the log's clock follows those times from the first sample on.
//
// Thread-safety: see payload_sender.h. The track is shared with the session's media.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "audio/sample_writer.h"
#include "rtc/internal/payload_sender.h"

namespace qv::rtc::internal {

class TrackSender final : public PayloadSender {
 public:
  // track may be null: every send then fails. fps is at least 1.
  TrackSender(std::shared_ptr<audio::SampleWriter> track, int fps);

  Status Send(const encoders::Payload& payload, int64_t frameCount) override;

 private:
  using Clock = std::chrono::steady_clock;

  const std::shared_ptr<audio::SampleWriter> track_;
  const std::chrono::nanoseconds duration_;
  std::optional<Clock::time_point> firstSample_;
};

}  // namespace qv::rtc::internal

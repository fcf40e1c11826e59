// The session's sample tracks as the streamers see them: CreateAudioTrack makes the Opus track,
// and TrackWriter lets the audio and video streamers write to a WebRTC sample track through
// the SampleWriter interface they are built on.
//
// Thread-safety: as webrtc::SampleTrack, every operation is safe from any thread.
#pragma once

#include <memory>

#include "audio/sample_writer.h"
#include "common/error.h"
#include "rtc/webrtc/track.h"

namespace qv::rtc {

// The local Opus track: "audio/opus", 48000 Hz, 2 channels, "minptime=10;useinbandfec=1",
// track id "audio", stream id "remote-audio".
[[nodiscard]] Result<std::shared_ptr<webrtc::SampleTrack>> CreateAudioTrack();

class TrackWriter final : public audio::SampleWriter {
 public:
  explicit TrackWriter(std::shared_ptr<webrtc::SampleTrack> track) : track_(std::move(track)) {}

  Status WriteSample(std::span<const uint8_t> data, std::chrono::nanoseconds duration) override {
    return track_->WriteSample(data, duration);
  }

 private:
  const std::shared_ptr<webrtc::SampleTrack> track_;
};

}  // namespace qv::rtc

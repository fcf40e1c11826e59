// Where the audio streamer sends its Opus packets: the session's audio track, as the WebRTC
// layer adapts it, and the settings that track is created with. The streamer calls
// WriteSample from its own thread, one packet of 20 ms at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/error.h"

namespace qv::audio {

class SampleWriter {
 public:
  virtual ~SampleWriter() = default;
  virtual Status WriteSample(std::span<const uint8_t> data, std::chrono::nanoseconds duration) = 0;
};

// The local audio track: Opus, 48 kHz, stereo, no RTCP feedback.
inline constexpr std::string_view kAudioTrackMimeType = "audio/opus";
inline constexpr uint32_t kAudioTrackClockRate = 48'000;
inline constexpr uint16_t kAudioTrackChannels = 2;
inline constexpr std::string_view kAudioTrackFmtp = "minptime=10;useinbandfec=1";
inline constexpr std::string_view kAudioTrackId = "audio";
inline constexpr std::string_view kAudioStreamId = "remote-audio";

}  // namespace qv::audio

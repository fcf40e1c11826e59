/*
 * Builds the Opus capability from the audio module's constants and hands it to a new sample track,
 * whose creation error reaches the caller unchanged.
 */
#include "rtc/audio_track.h"

#include <string>

namespace qv::rtc {

Result<std::shared_ptr<webrtc::SampleTrack>> CreateAudioTrack() {
  webrtc::CodecCapability opus{std::string(audio::kAudioTrackMimeType), audio::kAudioTrackClockRate,
                               audio::kAudioTrackChannels, std::string(audio::kAudioTrackFmtp)};
  return webrtc::SampleTrack::Create(std::move(opus), std::string(audio::kAudioTrackId),
                                     std::string(audio::kAudioStreamId));
}

}  // namespace qv::rtc

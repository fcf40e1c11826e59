// A local media track fed with whole encoded samples: H.264 access units in Annex B form, VP8
// frames or Opus packets, each with its duration. The peer connection packetises them into RTP:
// audio RTP timestamps run by the durations, a video frame's is the time it was written.
//
// Thread-safety: all methods are safe from any thread. WriteSample may run while the peer
// connection binds or unbinds the track; the binding lock is a leaf lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "common/error.h"
#include "rtc/webrtc/codec.h"

namespace qv::rtc::webrtc {

namespace internal {
class SampleSink;
struct TrackAccess;
}  // namespace internal

class SampleTrack {
 public:
  // Fails when the MIME type names neither video nor audio.
  [[nodiscard]] static Result<std::shared_ptr<SampleTrack>> Create(CodecCapability capability,
                                                                   std::string id,
                                                                   std::string stream_id);
  SampleTrack(const SampleTrack&) = delete;
  SampleTrack& operator=(const SampleTrack&) = delete;
  ~SampleTrack();

  const CodecCapability& capability() const { return capability_; }
  MediaKind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::string& stream_id() const { return stream_id_; }

  // Sends one sample. Until the track's peer connection has a local description, and after it
  // is closed, samples are dropped without an error. Fails for a duration that is not positive
  // and when the media pipeline refuses the sample.
  [[nodiscard]] Status WriteSample(std::span<const uint8_t> data,
                                   std::chrono::nanoseconds duration);

 private:
  friend struct internal::TrackAccess;
  SampleTrack(CodecCapability capability, MediaKind kind, std::string id, std::string stream_id);

  const CodecCapability capability_;
  const MediaKind kind_;
  const std::string id_;
  const std::string stream_id_;

  std::mutex sink_mu_;
  std::shared_ptr<internal::SampleSink> sink_;  // guarded by sink_mu_
};

}  // namespace qv::rtc::webrtc

// Where a bound track's samples go: the media chain that the peer connection built for it.
// Implementations are safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "common/error.h"

namespace qv::rtc::webrtc {
class SampleTrack;
}

namespace qv::rtc::webrtc::internal {

class SampleSink {
 public:
  virtual ~SampleSink() = default;
  [[nodiscard]] virtual Status Push(std::span<const uint8_t> data,
                                    std::chrono::nanoseconds duration) = 0;
};

// The peer connection's door into a track's binding.
struct TrackAccess {
  static void Bind(SampleTrack& track, std::shared_ptr<SampleSink> sink);
  static void Unbind(SampleTrack& track);
};

}  // namespace qv::rtc::webrtc::internal

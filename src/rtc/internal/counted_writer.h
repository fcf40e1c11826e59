// A sample writer that counts what it passes on: the samples and their bytes that the writer
// behind it took. The session's audio track is written through one, so that the sound sent shows
// in the agent's metrics without the audio streamer knowing of them.
//
// Thread-safety: as the writer behind it; the counters are safe from any thread.
#pragma once

#include <memory>

#include "audio/sample_writer.h"
#include "common/metrics.h"

namespace qv::rtc::internal {

class CountedWriter final : public audio::SampleWriter {
 public:
  // The counters are borrowed and outlive the writer.
  CountedWriter(std::unique_ptr<audio::SampleWriter> inner, Counter& samples, Counter& bytes)
      : inner_(std::move(inner)), samples_(samples), bytes_(bytes) {}

  Status WriteSample(std::span<const uint8_t> data, std::chrono::nanoseconds duration) override;

 private:
  const std::unique_ptr<audio::SampleWriter> inner_;
  Counter& samples_;
  Counter& bytes_;
};

}  // namespace qv::rtc::internal

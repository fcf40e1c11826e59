#include "rtc/webrtc/track.h"

#include "rtc/webrtc/internal/sample_sink.h"

namespace qv::rtc::webrtc {

Result<std::shared_ptr<SampleTrack>> SampleTrack::Create(CodecCapability capability, std::string id,
                                                         std::string stream_id) {
  QV_ASSIGN_OR_RETURN(const MediaKind kind, KindOfMimeType(capability.mime_type));
  return std::shared_ptr<SampleTrack>(
      new SampleTrack(std::move(capability), kind, std::move(id), std::move(stream_id)));
}

SampleTrack::SampleTrack(CodecCapability capability, MediaKind kind, std::string id,
                         std::string stream_id)
    : capability_(std::move(capability)),
      kind_(kind),
      id_(std::move(id)),
      stream_id_(std::move(stream_id)) {}

SampleTrack::~SampleTrack() = default;

Status SampleTrack::WriteSample(std::span<const uint8_t> data, std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) {
    return Fail(Sprintf("sample duration must be positive, got %lld ns",
                        static_cast<long long>(duration.count())));
  }
  std::shared_ptr<internal::SampleSink> sink;
  {
    std::lock_guard lock(sink_mu_);
    sink = sink_;
  }
  if (!sink || data.empty()) return {};
  return sink->Push(data, duration);
}

namespace internal {

void TrackAccess::Bind(SampleTrack& track, std::shared_ptr<SampleSink> sink) {
  std::lock_guard lock(track.sink_mu_);
  track.sink_ = std::move(sink);
}

void TrackAccess::Unbind(SampleTrack& track) {
  std::shared_ptr<SampleSink> old;
  {
    std::lock_guard lock(track.sink_mu_);
    old = std::move(track.sink_);
  }
}

}  // namespace internal
}  // namespace qv::rtc::webrtc

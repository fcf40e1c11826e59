#include "rtc/internal/counted_writer.h"

namespace qv::rtc::internal {

Status CountedWriter::WriteSample(std::span<const uint8_t> data,
                                  std::chrono::nanoseconds duration) {
  Status written = inner_->WriteSample(data, duration);
  if (written) {
    samples_.Add();
    bytes_.Add(data.size());
  }
  return written;
}

}  // namespace qv::rtc::internal

#include "qvdesk/frame_writer.h"

#include <algorithm>
#include <vector>

namespace qv::desk {

FrameSize BoundFrameSize(int64_t width, int64_t height) {
  auto bound = [](int64_t value, int64_t max) {
    // Both limits are even, so clearing the lowest bit cannot leave the range: 1281 becomes 1280,
    // and 10 becomes 64.
    return std::clamp(value, kMinFrameSide, max) & ~1;
  };
  return {bound(width, kMaxFrameWidth), bound(height, kMaxFrameHeight)};
}

Result<std::unique_ptr<FrameWriter>> FrameWriter::Create(const FrameWriterOptions& options,
                                                         DeskState& state) {
  return Create(options, state, std::make_unique<SceneSource>(options.busy));
}

Result<std::unique_ptr<FrameWriter>> FrameWriter::Create(const FrameWriterOptions& options,
                                                         DeskState& state,
                                                         std::unique_ptr<FrameSource> source) {
  std::unique_ptr<FrameWriter> writer(new FrameWriter(options, state, std::move(source)));
  FrameRingConfig config{options.slots, options.width, options.height, options.fps, 0};
  QV_RETURN_IF_ERROR(writer->MakeRing(config));
  return writer;
}

Status FrameWriter::MakeRing(FrameRingConfig config) {
  ring_.reset();  // unlinks the old section before its name is taken again
  QV_ASSIGN_OR_RETURN(ring_, FrameRing::Create(options_.name, config, options_.sharing));
  ringHasPicture_ = false;
  state_.SetFrameSize({config.width, config.height});
  if (auto status = source_->Attach(*ring_); !status) {
    ring_.reset();
    return status;
  }
  return {};
}

uint32_t FrameWriter::FrameRate() const {
  uint32_t fps = ring_ ? ring_->TargetFps() : 0;
  // An agent rate of 0 falls back to the configured one; 1000 would be cut to 240.
  return std::clamp(fps == 0 ? options_.fps : fps, 1u, kMaxFrameRate);
}

bool FrameWriter::Changed() {
  return ring_ && !(options_.still && ringHasPicture_) && source_->Changed();
}

bool FrameWriter::WriteFrame(uint64_t micros) {
  if (!ring_ || (options_.still && ringHasPicture_)) return false;
  DirtyRects dirty({0, 0, ring_->width(), ring_->height()});
  SceneInput input{frame_, micros, FrameRate(), state_.pointer(), state_.echo()};
  if (!source_->Render(*ring_, input, dirty)) return false;
  ringHasPicture_ = true;
  std::vector<shmem::DirtyRectInfo> rects;
  if (ring_->CalcDiffRect() == 1) rects = dirty.ToLayout();
  ring_->Publish(rects);
  ++frame_;
  return true;
}

FrameRingConfig FrameWriter::CurrentConfig() const {
  // Width 0 tells Resize that there is no old size to go back to.
  if (!ring_) return {options_.slots, 0, 0, 0, 0};
  return {options_.slots, ring_->width(), ring_->height(), ring_->TargetFps(),
          ring_->CalcDiffRect()};
}

// The agent's wishes (TargetFPS, CalcDiffRect) carry over into the new ring.
Status FrameWriter::Resize(int64_t width, int64_t height, uint64_t micros) {
  // Taken before MakeRing destroys the ring that holds these values.
  FrameRingConfig current = CurrentConfig();
  FrameRingConfig wanted = current;
  FrameSize size = BoundFrameSize(width, height);
  wanted.width = size.width;
  wanted.height = size.height;
  if (auto status = MakeRing(wanted); !status) {
    if (current.width > 0) (void)MakeRing(current);  // keep serving at the old size
    return status;
  }
  WriteFrame(micros);
  return {};
}

}  // namespace qv::desk

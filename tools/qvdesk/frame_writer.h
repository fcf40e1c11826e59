// Produces the desk's frames: has its frame source (the synthetic scene unless another is given)
// fill the frame ring's next slot and publishes it with its changed rectangles when the agent
// asks for them; recreates the ring at a new size on a resize request.
// Not thread-safe: driven by the desk's frame thread; reads the pointer from the DeskState and
// publishes the frame size there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "common/error.h"
#include "qvdesk/desk_state.h"
#include "qvdesk/frame_ring.h"
#include "qvdesk/frame_source.h"

namespace qv::desk {

inline constexpr int64_t kMinFrameSide = 64;
inline constexpr int64_t kMaxFrameWidth = 3840;
inline constexpr int64_t kMaxFrameHeight = 2160;
inline constexpr uint32_t kMaxFrameRate = 240;

// A requested size made safe to create: within 64..3840 x 64..2160, both even.
FrameSize BoundFrameSize(int64_t width, int64_t height);

struct FrameWriterOptions {
  std::string name;  // the capture section's name
  int64_t slots = 4;
  int64_t width = 1280;
  int64_t height = 720;
  uint32_t fps = 30;   // until the agent writes a TargetFPS of its own
  bool still = false;  // one picture per ring
  bool busy = false;   // the synthetic scene with noise (scene.h)
  shmem::Sharing sharing = shmem::Sharing::kOwner;  // of every ring it creates
};

class FrameWriter {
 public:
  [[nodiscard]] static Result<std::unique_ptr<FrameWriter>> Create(
      const FrameWriterOptions& options, DeskState& state);
  [[nodiscard]] static Result<std::unique_ptr<FrameWriter>> Create(
      const FrameWriterOptions& options, DeskState& state, std::unique_ptr<FrameSource> source);

  // Renders and publishes the next frame (the scene stamps it with the counter and micros);
  // publishes nothing, and returns false, when the source has nothing new.
  bool WriteFrame(uint64_t micros);

  // The source's event descriptor (FrameSource::EventFd), -1 when it is rendered on a tick.
  int EventFd() const { return source_->EventFd(); }
  // Whether WriteFrame would publish something (FrameSource::Changed).
  bool Changed();

  // Replaces the ring by one of the bounded size under the same name and publishes a first
  // frame into it, so a reader that reopens it finds a frame at once. When the new ring cannot
  // be made the old size is restored and the error returned.
  [[nodiscard]] Status Resize(int64_t width, int64_t height, uint64_t micros);

  // The agent's TargetFPS when it has set a usable one, else the configured rate.
  uint32_t FrameRate() const;

  const FrameRing& ring() const { return *ring_; }
  uint64_t frames_written() const { return frame_; }

 private:
  FrameWriter(FrameWriterOptions options, DeskState& state, std::unique_ptr<FrameSource> source)
      : options_(std::move(options)), state_(state), source_(std::move(source)) {}
  FrameRingConfig CurrentConfig() const;
  [[nodiscard]] Status MakeRing(FrameRingConfig config);

  FrameWriterOptions options_;
  DeskState& state_;
  std::unique_ptr<FrameSource> source_;
  std::unique_ptr<FrameRing> ring_;
  uint64_t frame_ = 0;  // desk-wide, carries on across resizes
  bool ringHasPicture_ = false;
};

}  // namespace qv::desk

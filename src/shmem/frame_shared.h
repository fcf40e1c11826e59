// The frame ring reader: opens the desk's frame section, hands out frames as views into it
// (no pixel copies), writes the agent's wishes (target frame rate, changed-rectangle
// calculation) into the control block, and keeps a pool of RGBA images of the frame size.
//
// One ring per process is installed as the process-wide frame ring by every successful open
// and reopen. ReadRawFrame is called by grabber threads; Reopen and Close exclude reads while
// they run. A RawFrame keeps the view it points into mapped, so it stays readable after a
// Reopen or Close (the desk may still overwrite the slot once it has written N newer frames).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/image.h"
#include "shmem/frame_layout.h"
#include "shmem/open_hooks.h"
#include "shmem/section.h"

namespace qv::shmem {

// How a wait for the desk's next frame ended.
enum class FrameWait {
  kReady,     // a frame past the caller's counter was there already: no sleep
  kWoken,     // woken before the timeout: by the desk's publication, a reopen, a stop, or for
              // no reason at all
  kTimedOut,  // slept the whole timeout: a desk that publishes without waking ends waits so
  kNoRing,    // closed: nothing to sleep on
};

struct RawFrame {
  std::span<const uint8_t> Data;  // DataSize bytes at DataOffset inside the section
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Stride = 0;
  std::vector<DirtyRectInfo> DirtyRects;  // non-empty rectangles, in header order
  uint16_t DiffFlags = 0;
  std::shared_ptr<const Mapping> view;  // keeps Data mapped
  int64_t Sequence = 0;                 // the frame's number in the ring since it was opened
};

class FrameSharedMemory : public std::enable_shared_from_this<FrameSharedMemory> {
 public:
  // Opens name (desk form), retrying once a second for retry_seconds; max_width/max_height
  // play no part (the layout comes from the control block). Installs the ring process-wide.
  // The hooks are kept for Reopen.
  [[nodiscard]] static Result<std::shared_ptr<FrameSharedMemory>> NewFrameSharedMemory(
      const std::string& name, int64_t max_width, int64_t max_height, int64_t retry_seconds,
      OpenHooks hooks = SystemOpenHooks());

  ~FrameSharedMemory();

  // The newest readable frame for the caller's counter, none when there is no new frame or the
  // ring is closed. Besides the header's own offset and size, the rows a consumer reaches at
  // Stride (Stride * (Height - 1) + Width * 4 bytes) must lie inside Data, and a frame with any
  // pixel must have both a width and a height, or the read fails.
  [[nodiscard]] Result<std::optional<RawFrame>> ReadRawFrame(std::atomic<int64_t>& read_index);

  // Sleeps until the ring holds a frame past read_index and the desk wakes its readers, or for
  // timeout at most. Holds no lock while it sleeps, so a Reopen or Close goes ahead (and
  // wakes it).
  FrameWait WaitForFrame(int64_t read_index, std::chrono::milliseconds timeout) const;
  // Ends every WaitForFrame on the ring at once, so that a reader can stop.
  void WakeFrameWaiters() const;

  RgbaImagePtr GetBuffer(int64_t width, int64_t height);
  void ReturnBuffer(RgbaImagePtr image);

  void SetTargetFPS(uint32_t fps);
  void SetCalcDiffRect(uint32_t value);

  std::pair<int64_t, int64_t> GetResolution() const;
  std::pair<int64_t, int64_t> GetStats() const;  // (produced, consumed)
  std::string GetFrameInfo() const;

  [[nodiscard]] Status Reopen();
  Status Close();  // always succeeds

  const std::string& name() const { return name_; }

 private:
  struct Impl;
  explicit FrameSharedMemory(std::string name);
  std::string name_;
  std::unique_ptr<Impl> impl_;
};

// The changed rectangles of a frame that replaces an earlier one its consumer never saw: both
// lists, or none (compare whole frames) when either frame came without rectangles or the
// list would grow past kMaxMergedRects. A consumer that skips frames must not lose their
// changes.
inline constexpr size_t kMaxMergedRects = 4 * kMaxDirtyRects;
std::vector<DirtyRectInfo> MergeDirtyRects(const std::vector<DirtyRectInfo>& earlier,
                                           std::vector<DirtyRectInfo> later);

// The process-wide frame ring, or null before the first successful open. Safe from any thread.
std::shared_ptr<FrameSharedMemory> GetFrameSharedMemory();
// Replaces the process-wide frame ring; opens do this themselves, tests clear it with null.
void SetFrameSharedMemory(std::shared_ptr<FrameSharedMemory> ring);

}  // namespace qv::shmem

// Where a video frame's time goes inside the agent: a debug trace of when each frame of the desk's
// ring (by its sequence number in the ring) was grabbed, encoded and handed to the packetiser,
// one line per event, "<stage> <sequence> <microseconds since the Unix epoch>" with
// CLOCK_REALTIME, the clock of the desk's frame stamps and of a browser on the same machine
// (performance.timeOrigin + performance.now()), so that a bench can join the three.
//
// Off unless the environment names a file in QV_FRAME_TRACE when the process first marks a
// frame: nothing the agent logs or accepts on its command line changes. The trace is for
// measuring, not for the product; a frame repeated by the output is marked once.
//
// Thread-safety: Mark may be called from any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>

namespace qv::frametrace {

enum class Stage { kGrabbed, kEncoded, kSent };

class FrameTrace {
 public:
  // Writes to file, which the trace owns; a null file writes nothing.
  explicit FrameTrace(std::FILE* file);
  ~FrameTrace();
  FrameTrace(const FrameTrace&) = delete;
  FrameTrace& operator=(const FrameTrace&) = delete;

  bool on() const { return file_ != nullptr; }
  void Mark(Stage stage, int64_t sequence, uint64_t micros);

 private:
  std::mutex mu_;
  std::FILE* const file_;  // written under mu_
};

// The process's trace, opened from QV_FRAME_TRACE at the first call.
FrameTrace& ProcessTrace();

// Marks now on the process's trace; costs one check when the trace is off.
void Mark(Stage stage, int64_t sequence);

}  // namespace qv::frametrace

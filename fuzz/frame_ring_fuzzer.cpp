// The frame-ring reader against a desk that writes anything: the control block, the slot
// headers and the section's size are the input's, and between reads the desk rewrites fields
// or re-creates the section (a Reopen), as a resize does. Each frame read goes through the
// grabber's copy into a pooled image, the path a full raw queue takes.
//
// Input: u32 section size (below 256 KiB: the checks are on the headers' numbers, not on the
// bytes behind them, and every frame read is copied), u32 n, n bytes written at the section's
// start, then up to 64 desk steps: u32 offset, u64 value (8 bytes stored at offset); the offset
// 0xFFFFFFFF makes the reader reopen instead.
#include <atomic>
#include <cstdint>
#include <vector>

#include "capture/capture_engine.h"
#include "shmem/frame_shared.h"
#include "support/input.h"
#include "support/memfd_section.h"

namespace {

using qv::fuzz::Input;
using qv::fuzz::MemfdSection;

constexpr uint32_t kMaxSectionBytes = 256 << 10;
constexpr int kMaxSteps = 64;
constexpr uint32_t kReopen = 0xFFFFFFFF;
constexpr int kMaxReadsPerStep = 16;  // more than a reader ever lags (it skips ahead past 5)

// Reads as the grabber does (newest frame, changed rectangles merged) and copies each frame.
void ReadAll(const qv::capture::CaptureEngine& engine, std::atomic<int64_t>& read_index,
             std::vector<qv::shmem::DirtyRectInfo>& rects) {
  for (int i = 0; i < kMaxReadsPerStep; ++i) {
    auto raw = engine.CaptureRawFromSharedMemory(read_index);
    if (!raw || !*raw) return;
    rects = qv::shmem::MergeDirtyRects(rects, (*raw)->DirtyRects);
    auto image = engine.CaptureFromSharedMemoryWithData(**raw);
    if (image && *image) engine.ReturnFrame(std::move(*image));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  MemfdSection section(input.Take<uint32_t>() % kMaxSectionBytes);
  std::span<const uint8_t> content = input.TakeBytes(input.Take<uint32_t>());
  section.Write(0, content.data(), content.size());

  auto ring = qv::shmem::FrameSharedMemory::NewFrameSharedMemory("Local\\qvdesk_capture_fuzz", 0,
                                                                 0, 1, section.Hooks());
  if (!ring) return 0;
  const qv::capture::CaptureEngine engine(0, 0);
  std::atomic<int64_t> read_index{0};
  std::vector<qv::shmem::DirtyRectInfo> rects;
  ReadAll(engine, read_index, rects);
  for (int step = 0; step < kMaxSteps && !input.empty(); ++step) {
    const auto offset = input.Take<uint32_t>();
    const auto value = input.Take<uint64_t>();
    if (offset == kReopen) {
      (void)(*ring)->Reopen();
    } else {
      section.Write(offset % kMaxSectionBytes, &value, sizeof value);
    }
    ReadAll(engine, read_index, rects);
  }
  qv::shmem::SetFrameSharedMemory(nullptr);
  return 0;
}

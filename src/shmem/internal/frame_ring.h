// The frame ring below the ring object: opening (the retrying open with the fallbacks for
// Global names, the mapping, and the validation of the control block against the section,
// shared by the first open and by Reopen) and the read protocol on an opened view.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "shmem/frame_shared.h"
#include "shmem/open_hooks.h"
#include "shmem/section.h"

namespace qv::shmem::internal {

// A validated ring: the whole section mapped, at least total bytes long, with slots >= 1.
struct FrameRingView {
  std::shared_ptr<const Mapping> view;
  uint64_t total = 0;  // bytes the control block describes; every frame must lie below it
  uint64_t slots = 0;  // BufferSize as validated; later changes by the desk are not trusted
};

[[nodiscard]] Result<FrameRingView> OpenFrameRing(const std::string& name, int64_t retry,
                                                  const OpenHooks& hooks);

// The newest unread frame for read_index, as a view into ring (which it keeps mapped).
[[nodiscard]] Result<std::optional<RawFrame>> ReadFrame(const FrameRingView& ring,
                                                        std::atomic<int64_t>& read_index);

// Sleeps on the ring's wake word while no frame past read_index is there (see
// FrameSharedMemory::WaitForFrame).
FrameWait WaitForFrame(const FrameRingView& ring, int64_t read_index,
                       std::chrono::milliseconds timeout);

}  // namespace qv::shmem::internal

// A desk's frame ring with the agent's reader opened on it and installed as the process-wide
// frame ring, for tests of the capture subsystem over real shared memory.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "shmem/frame_ring_fixture.h"
#include "shmem/frame_shared.h"

namespace qv::testing {

struct OpenedRing {
  explicit OpenedRing(FrameRingShape shape = {}, shmem::OpenHooks hooks = shmem::SystemOpenHooks())
      : desk(shape) {
    auto opened = shmem::FrameSharedMemory::NewFrameSharedMemory(desk.name(), 3840, 2160, 1,
                                                                 std::move(hooks));
    if (opened) {
      ring = std::move(*opened);
    } else {
      ADD_FAILURE() << "opening the test ring: " << opened.error().message();
    }
  }

  FrameRingFixture desk;
  std::shared_ptr<shmem::FrameSharedMemory> ring;
};

}  // namespace qv::testing

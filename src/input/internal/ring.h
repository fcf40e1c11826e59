// The command layer's way to the process-wide input ring: the ring, or null after printing the
// command's "not initialized" line to standard output.
#pragma once

#include <memory>

#include "common/log.h"
#include "shmem/shared.h"

namespace qv::input::internal {

inline std::shared_ptr<shmem::SharedMemory> RingFor(const char* command) {
  std::shared_ptr<shmem::SharedMemory> ring = shmem::GetSharedMemory();
  if (!ring) Stdoutf("%s: Shared memory not initialized\n", command);
  return ring;
}

}  // namespace qv::input::internal

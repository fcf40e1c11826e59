// Hands memory that the process has freed back to the system.
//
// The allocator keeps freed blocks in per-thread arenas for reuse. A connection's threads free
// tens of megabytes of frames and media buffers when it ends, spread over several arenas, so an
// agent that outlives many browser sessions grows in resident memory although what it uses
// stays flat. Call this after such a release, never on a hot path: it walks every arena.
#pragma once

namespace qv {

void ReleaseFreedMemory();

}  // namespace qv

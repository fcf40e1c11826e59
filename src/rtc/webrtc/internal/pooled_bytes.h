// A pool's buffer handed to GLib without a copy: the GBytes refers to the buffer's first bytes and
// gives the buffer back to its pool once the last reference goes, on whichever thread lets it
// go (webrtcbin holds a message until its SCTP layer has taken it).
//
// Thread-safety: the pool is safe for concurrent use; the GBytes follows GLib's rules.
#pragma once

#include <glib.h>

#include <cstddef>

#include "common/buffer_pool.h"

namespace qv::rtc::webrtc::internal {

// The first size bytes of buffer (size at most buffer.size()); the pool must outlive the
// GBytes. The caller owns the one reference returned.
GBytes* PooledBytes(Bytes buffer, size_t size, BufferPool& pool);

}  // namespace qv::rtc::webrtc::internal

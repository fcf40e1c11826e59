// The process-wide output pools, one per encoder kind. Payloads are lent from them with
// BufferPool::Lend (a pooled buffer is reused when it can hold the payload, else a buffer of
// exactly the payload's length is made) and come back through the encoder's ReturnBuffer.
// Safe for concurrent use from any thread.
#pragma once

#include <cstddef>

#include "common/buffer_pool.h"

namespace qv::encoders {

inline constexpr size_t kDeltaPoolBufferSize = 2097152;
inline constexpr size_t kMJPEGPoolBufferSize = 1048576;
inline constexpr size_t kScreenSharePoolBufferSize = 1048576;
inline constexpr size_t kX264PoolBufferSize = 524288;
inline constexpr size_t kH264HardwarePoolBufferSize = 1048576;

BufferPool& DeltaPayloadPool();
BufferPool& MJPEGPayloadPool();
BufferPool& ScreenSharePayloadPool();
BufferPool& X264PayloadPool();
BufferPool& H264HardwarePayloadPool();

}  // namespace qv::encoders

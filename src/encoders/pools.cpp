/*
 * Each pool is a function-local static, built on the first call for its encoder kind under C++'s
 * thread-safe initialisation; later calls return a reference to that same object.
 */
#include "encoders/pools.h"

namespace qv::encoders {

BufferPool& DeltaPayloadPool() {
  static BufferPool pool(kDeltaPoolBufferSize);
  return pool;
}

BufferPool& MJPEGPayloadPool() {
  static BufferPool pool(kMJPEGPoolBufferSize);
  return pool;
}

BufferPool& ScreenSharePayloadPool() {
  static BufferPool pool(kScreenSharePoolBufferSize);
  return pool;
}

BufferPool& X264PayloadPool() {
  static BufferPool pool(kX264PoolBufferSize);
  return pool;
}

BufferPool& H264HardwarePayloadPool() {
  static BufferPool pool(kH264HardwarePoolBufferSize);
  return pool;
}

}  // namespace qv::encoders

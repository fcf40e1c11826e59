#include "rtc/webrtc/internal/pooled_bytes.h"

#include <utility>

namespace qv::rtc::webrtc::internal {
namespace {

struct Lent {
  Bytes buffer;
  BufferPool& pool;
};

void GiveBack(gpointer lent) {
  auto* taken = static_cast<Lent*>(lent);
  taken->pool.Put(std::move(taken->buffer));
  delete taken;
}

}  // namespace

GBytes* PooledBytes(Bytes buffer, size_t size, BufferPool& pool) {
  auto* lent = new Lent{std::move(buffer), pool};
  return g_bytes_new_with_free_func(lent->buffer.data(), size, GiveBack, lent);
}

}  // namespace qv::rtc::webrtc::internal

// Process-wide pools of byte buffers. A pool lends buffers and takes back what it lent; a buffer
// made new has the pool's fixed size, a buffer given back keeps the length it had. Safe for
// concurrent use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qv {

using Bytes = std::vector<uint8_t>;

class BufferPool {
 public:
  // new_size: the length of a buffer the pool has to make; max_kept bounds what it holds idle.
  explicit BufferPool(size_t new_size, size_t max_kept = 16)
      : new_size_(new_size), max_kept_(max_kept) {}
  BufferPool(const BufferPool&) = delete;
  BufferPool& operator=(const BufferPool&) = delete;

  // A pooled buffer, or a new one of the pool's size.
  Bytes Get() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        Bytes buffer = std::move(idle_.back());
        idle_.pop_back();
        return buffer;
      }
    }
    return Bytes(new_size_);
  }

  // Takes back a buffer; an empty one is ignored.
  void Put(Bytes buffer) {
    if (buffer.empty()) return;
    std::lock_guard lock(mu_);
    if (idle_.size() < max_kept_) idle_.push_back(std::move(buffer));
  }

  // Copies data into a pooled buffer that is at least data_size long, or into a new buffer of
  // exactly that size, and returns the first data_size bytes.
  Bytes Lend(const uint8_t* data, size_t data_size) {
    Bytes buffer = Get();
    if (buffer.size() < data_size && buffer.capacity() < data_size) buffer = Bytes(data_size);
    buffer.resize(data_size);
    if (data_size > 0) std::copy(data, data + data_size, buffer.begin());
    return buffer;
  }

  size_t new_size() const { return new_size_; }

 private:
  const size_t new_size_;
  const size_t max_kept_;
  std::mutex mu_;
  std::vector<Bytes> idle_;
};

}  // namespace qv

// Copies text into and out of a mapped section in relaxed 8-byte atomic words: the text of a
// sequence-locked mailbox may be rewritten while a reader copies it, which the reader then
// detects, and word atomics keep that race within the language's rules (and quiet for
// ThreadSanitizer) at about the speed of memcpy. Both ends must be 8-byte aligned.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qv::shmem::internal {

// Writes text at shared, in whole words: the bytes after it up to the next multiple of 8 become 0.
inline void CopyToShared(uint8_t* shared, std::string_view text) {
  for (size_t at = 0; at < text.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, std::min<size_t>(8, text.size() - at));
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(shared + at))
        .store(word, std::memory_order_relaxed);
  }
}

// Reads length bytes at shared into out (which has room for them).
inline void CopyFromShared(uint8_t* shared, size_t length, char* out) {
  for (size_t at = 0; at < length; at += 8) {
    uint64_t word = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(shared + at))
                        .load(std::memory_order_relaxed);
    std::memcpy(out + at, &word, std::min<size_t>(8, length - at));
  }
}

}  // namespace qv::shmem::internal

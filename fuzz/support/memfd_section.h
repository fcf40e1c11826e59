// An anonymous file standing in for a desk's section, so a fuzz target opens its rings through
// their real open path without a name in the shared-memory folder: every open through Hooks()
// hands out a new descriptor of the same file, which the target also maps to play the desk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shmem/open_hooks.h"

namespace qv::fuzz {

class MemfdSection {
 public:
  explicit MemfdSection(size_t bytes);
  ~MemfdSection();
  MemfdSection(const MemfdSection&) = delete;
  MemfdSection& operator=(const MemfdSection&) = delete;

  // Writes at offset; a write past the end grows the file (but not the mapping below).
  void Write(uint64_t offset, const void* bytes, size_t n);
  // The desk's view: the first bytes() bytes as sized at construction.
  uint8_t* data() const { return data_; }
  size_t bytes() const { return bytes_; }

  shmem::OpenHooks Hooks() const;

 private:
  int fd_ = -1;
  size_t bytes_ = 0;
  uint8_t* data_ = nullptr;
};

}  // namespace qv::fuzz

// Named shared-memory sections: the open-map-unmap-close cycle the rings are built on.
//
// Section names are given in the desk's form ("Local\qvdesk_capture_abc", "Global\...", or bare)
// and map to POSIX shared memory by dropping the "Local\" or "Global\" prefix and putting "/" in
// front: "Local\qvdesk_capture_abc" is "/qvdesk_capture_abc". The agent only opens sections a
// desk created; creating and unlinking are for desks and tests.
//
// Distinct objects: safe. Shared objects: unsafe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::shmem {

enum class Access { kReadWrite, kReadOnly };

// A session id names sections, and arrives from the command line and from offers: only
// 1 to 128 bytes of A-Z a-z 0-9 . _ - are accepted.
[[nodiscard]] Status ValidateSessionId(std::string_view session_id);

// "/name" for a section name in the desk's form; fails for names that would not be safe.
[[nodiscard]] Result<std::string> PosixSectionName(std::string_view section_name);

// An open section, not yet mapped. Move-only; closes on destruction.
class SectionHandle {
 public:
  SectionHandle() = default;
  SectionHandle(int fd, Access access) : fd_(fd), access_(access) {}
  SectionHandle(SectionHandle&& other) noexcept;
  SectionHandle& operator=(SectionHandle&& other) noexcept;
  ~SectionHandle();

  int fd() const { return fd_; }
  Access access() const { return access_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Close();

 private:
  int fd_ = -1;
  Access access_ = Access::kReadOnly;
};

// A mapped view of a section. Move-only; unmaps and closes on destruction.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  ~Mapping();

  std::span<uint8_t> bytes() const { return {data_, size_}; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  int handle() const { return handle_.fd(); }
  explicit operator bool() const { return data_ != nullptr; }
  void Close();

 private:
  friend Result<Mapping> MapSection(SectionHandle handle, size_t length);
  SectionHandle handle_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Opens an existing section; the error carries the system's text (as strerror gives it).
[[nodiscard]] Result<SectionHandle> OpenSection(std::string_view section_name, Access access);

// Maps length bytes of the section, or the whole section (its size from fstat) when length is 0.
// A section shorter than length is refused.
[[nodiscard]] Result<Mapping> MapSection(SectionHandle handle, size_t length = 0);

// Desk side: creates the section with size zeroed bytes, mapped read-write. A section of the same
// name is unlinked first, so readers that still map it keep the old, intact object.
[[nodiscard]] Result<Mapping> CreateSection(std::string_view section_name, size_t size);
[[nodiscard]] Status UnlinkSection(std::string_view section_name);

}  // namespace qv::shmem

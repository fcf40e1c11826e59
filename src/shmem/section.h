// Named shared-memory sections: the open-map-unmap-close cycle the rings are built on.
//
// Section names are given in the desk's form ("Local\qvdesk_capture_abc", "Global\...", or bare)
// and map to POSIX shared memory by dropping the "Local\" or "Global\" prefix and putting "/" in
// front: "Local\qvdesk_capture_abc" is "/qvdesk_capture_abc". The agent only opens sections a
// desk created; creating and unlinking are for desks and tests.
//
// The names are predictable and the shm folder is open to every local user, so a section is
// trusted only for who made it and who else may reach it: the agent checks each section it opened
// (CheckSectionTrust), and a desk creates its sections exclusively and replaces only its own.
//
// Distinct objects: safe. Shared objects: unsafe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qv::shmem {

enum class Access { kReadWrite, kReadOnly };

// Who may reach a section a desk creates: its own user alone (0600), or also its group (0660),
// for an agent that runs as another user in the desk's group.
enum class Sharing { kOwner, kOwnerAndGroup };

// The users whose sections the agent accepts: its own (always), and the desk's when the desk runs
// as another user.
struct SectionTrust {
  std::optional<uint32_t> desk_uid;
};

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

// Opens an existing section, never through a symbolic link; the error carries the system's text
// (as strerror gives it).
[[nodiscard]] Result<SectionHandle> OpenSection(std::string_view section_name, Access access);

// Accepts an opened section only when a trusted user owns it and nobody else may reach it:
// owned by this process's user or trust's desk user; permission bits within 0600, or within
// 0660 when the section's group is one this process is in (a group shared with the desk); no
// execute, set-id or sticky bits, nothing for others. Checks the open descriptor, not the name,
// so the section cannot be swapped between the check and the mapping.
[[nodiscard]] Status CheckSectionTrust(const SectionHandle& handle, const SectionTrust& trust);

// A user given by name or by number ("qvdesk", "1001"); a number needs no entry in the user
// database.
[[nodiscard]] Result<uint32_t> LookUpUser(std::string_view name_or_uid);

// Maps length bytes of the section, or the whole section (its size from fstat) when length is 0.
// A section shorter than length is refused.
[[nodiscard]] Result<Mapping> MapSection(SectionHandle handle, size_t length = 0);

// Desk side: creates the section exclusively with size zeroed bytes, mapped read-write, with the
// permission bits of sharing. A section of the same name that this process's user owns (its own
// leftover, or the old size of a ring being resized) is unlinked and made anew, so readers that
// still map it keep the old, intact object; one that another user made is refused.
[[nodiscard]] Result<Mapping> CreateSection(std::string_view section_name, size_t size,
                                            Sharing sharing = Sharing::kOwner);
[[nodiscard]] Status UnlinkSection(std::string_view section_name);

}  // namespace qv::shmem

// POSIX shared memory behind the section layer: shm_open, mmap, munmap and close stand for
// OpenFileMappingW, MapViewOfFile, UnmapViewOfFile and CloseHandle.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "shmem/section.h"

namespace qv::shmem {
namespace {

std::unexpected<Error> SystemError(int error_number) { return Fail(std::strerror(error_number)); }

int OpenFlags(Access access) { return access == Access::kReadOnly ? O_RDONLY : O_RDWR; }
int Protection(Access access) {
  return access == Access::kReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
}

constexpr mode_t kOwnerBits = 0600;
constexpr mode_t kGroupBits = 0060;

bool IsOwnGroup(gid_t gid) {
  if (gid == ::getegid()) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, gid) != groups.end();
}

Status CheckOwner(uid_t owner, const SectionTrust& trust) {
  uid_t self = ::geteuid();
  if (owner == self || (trust.desk_uid && owner == *trust.desk_uid)) return {};
  if (!trust.desk_uid) {
    return Fail(Sprintf("untrusted section: owned by uid %u, not by this process's user (uid %u)",
                        unsigned(owner), unsigned(self)));
  }
  return Fail(Sprintf(
      "untrusted section: owned by uid %u, not by this process's user (uid %u) or the desk's "
      "(uid %u)",
      unsigned(owner), unsigned(self), unsigned(*trust.desk_uid)));
}

Status CheckMode(mode_t mode, gid_t group) {
  mode_t bits = mode & 07777;
  if ((bits & ~(kOwnerBits | kGroupBits)) != 0) {
    return Fail(Sprintf("untrusted section: mode %04o is wider than 0600 (0660 for a shared group)",
                        unsigned(bits)));
  }
  if ((bits & kGroupBits) != 0 && !IsOwnGroup(group)) {
    return Fail(Sprintf("untrusted section: mode %04o shares it with gid %u, a group this process "
                        "is not in",
                        unsigned(bits), unsigned(group)));
  }
  return {};
}

// A section of this name exists. It is removed when this process's user made it (only that user
// or root may unlink an entry of the sticky shm folder, so the entry checked is the one removed);
// anyone else's is refused. One that cannot even be opened for a look is not ours to judge.
Status RemoveOwnLeftover(const std::string& posix_name) {
  int fd = ::shm_open(posix_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return {};  // gone meanwhile
    return Fail(Sprintf("section %s exists and cannot be inspected (%s): refusing to replace it",
                        posix_name.c_str(), std::strerror(errno)));
  }
  SectionHandle handle(fd, Access::kReadOnly);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return SystemError(errno);
  if (info.st_uid != ::geteuid()) {
    return Fail(Sprintf("section %s exists and belongs to uid %u, not to this desk's user (uid "
                        "%u): refusing to reuse it",
                        posix_name.c_str(), unsigned(info.st_uid), unsigned(::geteuid())));
  }
  if (::shm_unlink(posix_name.c_str()) != 0 && errno != ENOENT) return SystemError(errno);
  return {};
}

// The new section's descriptor; an own leftover of the name is replaced, a few times at most
// should it keep coming back.
Result<SectionHandle> CreateExclusive(const std::string& posix_name, Sharing sharing) {
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int fd = ::shm_open(posix_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kOwnerBits);
    if (fd >= 0) {
      SectionHandle handle(fd, Access::kReadWrite);
      // The creation mode passes through the umask; the exact bits are set afterwards.
      mode_t mode = sharing == Sharing::kOwnerAndGroup ? kOwnerBits | kGroupBits : kOwnerBits;
      if (::fchmod(fd, mode) != 0) {
        int error_number = errno;
        ::shm_unlink(posix_name.c_str());
        return SystemError(error_number);
      }
      return handle;
    }
    if (errno != EEXIST) return SystemError(errno);
    QV_RETURN_IF_ERROR(RemoveOwnLeftover(posix_name));
  }
  return Fail(Sprintf("section %s keeps being created by someone else", posix_name.c_str()));
}

}  // namespace

SectionHandle::SectionHandle(SectionHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), access_(other.access_) {}

SectionHandle& SectionHandle::operator=(SectionHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    access_ = other.access_;
  }
  return *this;
}

SectionHandle::~SectionHandle() { Close(); }

void SectionHandle::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Mapping::Mapping(Mapping&& other) noexcept
    : handle_(std::move(other.handle_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::move(other.handle_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Mapping::~Mapping() { Close(); }

void Mapping::Close() {
  if (data_ != nullptr) ::munmap(std::exchange(data_, nullptr), std::exchange(size_, 0));
  handle_.Close();
}

Result<SectionHandle> OpenSection(std::string_view section_name, Access access) {
  QV_ASSIGN_OR_RETURN(auto posix_name, PosixSectionName(section_name));
  int fd = ::shm_open(posix_name.c_str(), OpenFlags(access) | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return SystemError(errno);
  return SectionHandle(fd, access);
}

Status CheckSectionTrust(const SectionHandle& handle, const SectionTrust& trust) {
  struct stat info {};
  if (::fstat(handle.fd(), &info) != 0) return SystemError(errno);
  QV_RETURN_IF_ERROR(CheckOwner(info.st_uid, trust));
  return CheckMode(info.st_mode, info.st_gid);
}

Result<uint32_t> LookUpUser(std::string_view name_or_uid) {
  if (name_or_uid.empty()) return Fail("no user given");
  uint32_t uid = 0;
  const char* end = name_or_uid.data() + name_or_uid.size();
  if (auto [last, ec] = std::from_chars(name_or_uid.data(), end, uid);
      ec == std::errc() && last == end) {
    // (uid_t)-1 means "no user" to the system calls that take one.
    if (uid == static_cast<uint32_t>(-1)) return Fail("uid 4294967295 is not a user");
    return uid;
  }
  std::string name(name_or_uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  int error_number = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (error_number != 0) return SystemError(error_number);
  if (found == nullptr) return Fail(Sprintf("no user named \"%s\"", name.c_str()));
  return static_cast<uint32_t>(found->pw_uid);
}

Result<Mapping> MapSection(SectionHandle handle, size_t length) {
  struct stat info {};
  if (::fstat(handle.fd(), &info) != 0) return SystemError(errno);
  auto section_size = static_cast<uint64_t>(info.st_size);
  if (section_size == 0) return Fail("section is empty");
  if (length > section_size) {
    return Fail(Sprintf("section is %llu bytes, shorter than the %zu bytes to map",
                        static_cast<unsigned long long>(section_size), length));
  }
  size_t map_length = length == 0 ? static_cast<size_t>(section_size) : length;
  void* address =
      ::mmap(nullptr, map_length, Protection(handle.access()), MAP_SHARED, handle.fd(), 0);
  if (address == MAP_FAILED) return SystemError(errno);
  Mapping mapping;
  mapping.handle_ = std::move(handle);
  mapping.data_ = static_cast<uint8_t*>(address);
  mapping.size_ = map_length;
  return mapping;
}

Result<Mapping> CreateSection(std::string_view section_name, size_t size, Sharing sharing) {
  QV_ASSIGN_OR_RETURN(auto posix_name, PosixSectionName(section_name));
  // A fresh object rather than a truncated one: readers still mapping the old section keep
  // valid pages instead of faulting on a shrunk object.
  QV_ASSIGN_OR_RETURN(auto handle, CreateExclusive(posix_name, sharing));
  int fd = handle.fd();
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int error_number = errno;
    ::shm_unlink(posix_name.c_str());
    return SystemError(error_number);
  }
  return MapSection(std::move(handle), size);
}

Status UnlinkSection(std::string_view section_name) {
  QV_ASSIGN_OR_RETURN(auto posix_name, PosixSectionName(section_name));
  if (::shm_unlink(posix_name.c_str()) != 0) return SystemError(errno);
  return {};
}

}  // namespace qv::shmem

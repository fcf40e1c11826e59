// POSIX shared memory behind the section layer: shm_open, mmap, munmap and close stand for
// OpenFileMappingW, MapViewOfFile, UnmapViewOfFile and CloseHandle.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "shmem/section.h"

namespace qv::shmem {
namespace {

std::unexpected<Error> SystemError(int error_number) { return Fail(std::strerror(error_number)); }

int OpenFlags(Access access) { return access == Access::kReadOnly ? O_RDONLY : O_RDWR; }
int Protection(Access access) {
  return access == Access::kReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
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
  auto posix_name = PosixSectionName(section_name);
  if (!posix_name) return std::unexpected(std::move(posix_name).error());
  int fd = ::shm_open(posix_name->c_str(), OpenFlags(access) | O_CLOEXEC, 0);
  if (fd < 0) return SystemError(errno);
  return SectionHandle(fd, access);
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

Result<Mapping> CreateSection(std::string_view section_name, size_t size) {
  auto posix_name = PosixSectionName(section_name);
  if (!posix_name) return std::unexpected(std::move(posix_name).error());
  // A fresh object rather than a truncated one: readers still mapping the old section keep
  // valid pages instead of faulting on a shrunk object.
  ::shm_unlink(posix_name->c_str());
  int fd = ::shm_open(posix_name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError(errno);
  SectionHandle handle(fd, Access::kReadWrite);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    int error_number = errno;
    ::shm_unlink(posix_name->c_str());
    return SystemError(error_number);
  }
  return MapSection(std::move(handle), size);
}

Status UnlinkSection(std::string_view section_name) {
  auto posix_name = PosixSectionName(section_name);
  if (!posix_name) return std::unexpected(std::move(posix_name).error());
  if (::shm_unlink(posix_name->c_str()) != 0) return SystemError(errno);
  return {};
}

}  // namespace qv::shmem

#include "support/memfd_section.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qv::fuzz {

MemfdSection::MemfdSection(size_t bytes)
    : fd_(::memfd_create("qv_fuzz_section", MFD_CLOEXEC)), bytes_(bytes) {
  // A memfd is made 0777; the rings refuse a section that others may reach.
  if (fd_ < 0 || ::fchmod(fd_, 0600) != 0 || ::ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
    std::abort();
  }
  if (bytes == 0) return;
  void* view = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (view == MAP_FAILED) std::abort();
  data_ = static_cast<uint8_t*>(view);
}

MemfdSection::~MemfdSection() {
  if (data_ != nullptr) ::munmap(data_, bytes_);
  ::close(fd_);
}

// Writing through the descriptor lets a run past the end grow the file; the view keeps its length.
void MemfdSection::Write(uint64_t offset, const void* bytes, size_t n) {
  (void)::pwrite(fd_, bytes, n, static_cast<off_t>(offset));
}

shmem::OpenHooks MemfdSection::Hooks() const {
  return {.open = [fd = fd_](std::string_view) -> Result<shmem::SectionHandle> {
            return shmem::SectionHandle(::dup(fd), shmem::Access::kReadWrite);
          },
          .wait_one_second = [] {},
          .trust = {}};
}

}  // namespace qv::fuzz

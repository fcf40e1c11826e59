#include "sections.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "common/strings.h"

namespace qv::desk::testing {

bool Eventually(const std::function<bool()>& condition) {
  using namespace std::chrono_literals;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

std::string UniqueSessionId() {
  static std::atomic<int> next{0};
  // The pid separates processes, the atomic counter separates calls and threads within one.
  return Sprintf("qvdt%d_%d", static_cast<int>(::getpid()), next++);
}

DeskOptions SmallDeskOptions() {
  DeskOptions options;
  options.session_id = UniqueSessionId();
  options.width = 320;
  options.height = 240;
  return options;
}

shmem::Mapping MapExisting(const std::string& name) {
  auto handle = shmem::OpenSection(name, shmem::Access::kReadWrite);
  if (!handle) return {};
  auto mapping = shmem::MapSection(std::move(*handle));
  return mapping ? std::move(*mapping) : shmem::Mapping();
}

mode_t SectionMode(const std::string& name) {
  shmem::Mapping view = MapExisting(name);
  struct stat info {};
  return view && ::fstat(view.handle(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::string SquatSection(const std::string& name, uid_t owner) {
  auto posix = shmem::PosixSectionName(name);
  if (!posix) return {};
  int fd = ::shm_open(posix->c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return {};
  const bool owned = ::fchown(fd, owner, owner) == 0;
  ::close(fd);
  return owned ? *posix : std::string();
}

}  // namespace qv::desk::testing

#include "sections.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "common/strings.h"

namespace qv::desk::testing {

std::string UniqueSessionId() {
  static std::atomic<int> next{0};
  return Sprintf("qvdt%d_%d", static_cast<int>(::getpid()), next++);
}

shmem::Mapping MapExisting(const std::string& name) {
  auto handle = shmem::OpenSection(name, shmem::Access::kReadWrite);
  if (!handle) return {};
  auto mapping = shmem::MapSection(std::move(*handle));
  return mapping ? std::move(*mapping) : shmem::Mapping();
}

}  // namespace qv::desk::testing

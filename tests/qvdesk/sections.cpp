/*
 * Implements the tests' waiting, naming and mapping helpers, which share nothing but a
 * process-wide counter behind the session ids.
 */
#include "sections.h"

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

shmem::Mapping MapExisting(const std::string& name) {
  auto handle = shmem::OpenSection(name, shmem::Access::kReadWrite);
  if (!handle) return {};
  auto mapping = shmem::MapSection(std::move(*handle));
  return mapping ? std::move(*mapping) : shmem::Mapping();
}

}  // namespace qv::desk::testing

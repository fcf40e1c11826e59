#include "shmem/open_hooks.h"

#include <chrono>
#include <thread>

namespace qv::shmem {

OpenHooks SystemOpenHooks(SectionTrust trust) {
  return OpenHooks{
      .open = [](std::string_view name) { return OpenSection(name, Access::kReadWrite); },
      .wait_one_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); },
      .trust = trust,
  };
}

}  // namespace qv::shmem

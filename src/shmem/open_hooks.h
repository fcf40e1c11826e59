// How the ring openers reach a section, whom they trust to have made it, and how they wait
// between attempts. The system hooks open the named section read-write and sleep a real second;
// tests put in their own to run the retry rules against fakes and without waiting.
//
// Distinct objects: safe. A hooks object is copied into each ring that keeps it.
#pragma once

#include <functional>
#include <string_view>

#include "common/error.h"
#include "shmem/section.h"

namespace qv::shmem {

struct OpenHooks {
  std::function<Result<SectionHandle>(std::string_view section_name)> open;
  std::function<void()> wait_one_second;
  // An opened section is checked against it (CheckSectionTrust) before it is mapped.
  SectionTrust trust;
};

// OpenSection with read-write access, and a one-second sleep.
OpenHooks SystemOpenHooks(SectionTrust trust = {});

}  // namespace qv::shmem

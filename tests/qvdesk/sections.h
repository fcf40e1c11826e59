// Helpers for the desk's tests: session ids that no other test process uses, views of the
// sections the desk created, opened the way the agent opens them, and a wait for what another
// thread or process does.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "qvdesk/options.h"
#include "shmem/section.h"

namespace qv::desk::testing {

// Polls condition until it holds, with a deadline (20 s) far beyond any normal delay.
bool Eventually(const std::function<bool()>& condition);

// "qvdt<pid>_<n>", new on every call.
std::string UniqueSessionId();

// The options of a small (320x240) synthetic desk of a fresh session.
DeskOptions SmallDeskOptions();

// Opens and maps an existing section read-write; an empty mapping when it is not there.
shmem::Mapping MapExisting(const std::string& name);

// The permission bits of an existing section; 0 when it is not there.
mode_t SectionMode(const std::string& name);

// Makes the section name as another user (owner) would, mode 0666, and returns its POSIX name;
// empty when it could not (the test needs root to hand it to another owner).
std::string SquatSection(const std::string& name, uid_t owner);

template <class T>
T ReadAt(const shmem::Mapping& view, size_t offset) {
  T value;
  std::memcpy(&value, view.data() + offset, sizeof value);
  return value;
}

template <class T>
void WriteAt(const shmem::Mapping& view, size_t offset, const T& value) {
  std::memcpy(view.data() + offset, &value, sizeof value);
}

}  // namespace qv::desk::testing

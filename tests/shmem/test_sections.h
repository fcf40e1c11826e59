// Helpers for tests that use real shared-memory sections: unique session ids, so parallel test
// processes never share a section, and open hooks that count attempts and waits without
// sleeping.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "shmem/open_hooks.h"
#include "shmem/section.h"

namespace qv::testing {

// The messages of captured log text, without the date and time each line starts with.
inline std::vector<std::string> LogMessages(const std::string& text) {
  constexpr size_t kTimestampBytes = 20;  // "2006/01/02 15:04:05 "
  std::vector<std::string> messages;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    messages.push_back(line.size() >= kTimestampBytes ? line.substr(kTimestampBytes) : line);
    start = end + 1;
  }
  return messages;
}

// Leaves a section as a squatter or a careless desk would: another mode and, as root, another
// owner (uid_t(-1) keeps the owner). False when the system refused.
inline bool ChangeSection(const std::string& name, mode_t mode, uid_t owner = uid_t(-1)) {
  auto handle = shmem::OpenSection(name, shmem::Access::kReadOnly);
  return handle && ::fchown(handle->fd(), owner, gid_t(-1)) == 0 &&
         ::fchmod(handle->fd(), mode) == 0;
}

inline std::string UniqueSessionId() {
  static std::atomic<int> counter{0};
  return Sprintf("qvtest_%d_%d", int(::getpid()), counter++);
}

// Open hooks whose opens are recorded and whose waits return at once. A name that refuse
// accepts fails as a missing section would; every other name is opened for real.
class CountingHooks {
 public:
  struct State {
    std::vector<std::string> opened;
    int waits = 0;
    std::function<bool(std::string_view)> refuse = [](std::string_view) { return false; };
  };

  // The hooks share the counters, so a ring that keeps them for later opens stays safe.
  shmem::OpenHooks Hooks() const {
    return shmem::OpenHooks{
        .open = [state = state_](std::string_view name) -> Result<shmem::SectionHandle> {
          state->opened.emplace_back(name);
          if (state->refuse(name)) return Fail("No such file or directory");
          return shmem::OpenSection(name, shmem::Access::kReadWrite);
        },
        .wait_one_second = [state = state_] { ++state->waits; },
        .trust = {},
    };
  }

  const std::vector<std::string>& opened() const { return state_->opened; }
  int waits() const { return state_->waits; }
  void Refuse(std::function<bool(std::string_view)> refuse) { state_->refuse = std::move(refuse); }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::testing

// A child process of the desk (the X server, the sound server, the application), in a process
// group of its own so that stopping it reaches whatever it started too, and so that a terminal's
// Ctrl+C reaches only the desk, which then stops its children in order. Stops its group when
// destroyed. Distinct objects: safe; shared objects: unsafe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace qv::desk::x11 {

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is looked up in PATH
  // "NAME=value" entries that replace or add to the desk's own environment.
  std::vector<std::string> env;
  int pass_fd = -1;  // when set, the child gets this descriptor as its descriptor 3
};

class Process {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Process>> Spawn(const SpawnSpec& spec);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The exit status once the process has ended (reaped here, without waiting): its exit code,
  // or 128 + the signal that ended it.
  std::optional<int> Poll();

  // SIGTERM to the group, SIGKILL after grace; returns the status.
  int Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  pid_t pid() const { return pid_; }

 private:
  explicit Process(pid_t pid) : pid_(pid) {}

  pid_t pid_;
  std::optional<int> status_;
};

// The environment entries of the desk with entries replaced or added, as "NAME=value".
std::vector<std::string> MergeEnvironment(char** base, const std::vector<std::string>& overrides);

}  // namespace qv::desk::x11

#include "qvdesk/x11/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <thread>

extern char** environ;

namespace qv::desk::x11 {
namespace {

using namespace std::chrono_literals;

// Without an '=' find returns npos, and the whole entry counts as the name.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Follows the shell's convention: exit code 3 stays 3, and an end by SIGKILL (9) becomes 137.
int StatusCode(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

// The desk blocks its stop signals and SIGCHLD in every thread to take them with sigwait; a child
// must start with them unblocked and at their defaults, or it could not be stopped.
Status SetUpAttributes(posix_spawnattr_t& attributes) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Ignored signals stay ignored across exec, so clearing the mask alone would not be enough.
  for (int signal : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE, SIGHUP}) sigaddset(&defaults, signal);
  if (posix_spawnattr_setsigmask(&attributes, &none) != 0 ||
      posix_spawnattr_setsigdefault(&attributes, &defaults) != 0 ||
      posix_spawnattr_setpgroup(&attributes, 0) != 0 ||
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                POSIX_SPAWN_SETPGROUP) != 0) {
    return Fail("set up the child's attributes");
  }
  return {};
}

// The pointers refer into the strings, which must stay alive and unchanged while they are used;
// the null at the end is the terminator exec expects.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

// Base entries whose name is overridden are dropped and the overrides follow: A=1, B=2 with B=3
// gives A=1, B=3. A null base counts as empty.
std::vector<std::string> MergeEnvironment(char** base, const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = base; entry && *entry; ++entry) {
    std::string_view name = NameOf(*entry);
    bool replaced =
        std::ranges::any_of(overrides, [&](const std::string& o) { return NameOf(o) == name; });
    if (!replaced) merged.emplace_back(*entry);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

Result<std::unique_ptr<Process>> Process::Spawn(const SpawnSpec& spec) {
  if (spec.argv.empty()) return Fail("nothing to start");
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  Status ready = SetUpAttributes(attributes);
  if (ready && spec.pass_fd >= 0 && posix_spawn_file_actions_adddup2(&actions, spec.pass_fd, 3)) {
    ready = Fail("pass a descriptor to the child");
  }
  std::vector<std::string> argv = spec.argv;
  std::vector<std::string> env = MergeEnvironment(environ, spec.env);
  std::vector<char*> argv_pointers = Pointers(argv);
  std::vector<char*> env_pointers = Pointers(env);
  pid_t pid = -1;
  int error = ready ? posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes,
                                   argv_pointers.data(), env_pointers.data())
                    : 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  QV_RETURN_IF_ERROR(std::move(ready));
  if (error != 0) return Fail(Sprintf("start %s: %s", argv[0].c_str(), std::strerror(error)));
  return std::unique_ptr<Process>(new Process(pid));
}

Process::~Process() { Stop(); }

std::optional<int> Process::Poll() {
  // A reaped child cannot be waited for again, so the stored status has to answer later calls.
  if (status_) return status_;
  int wait_status = 0;
  // waitpid returns 0 while the child is still running, which leaves status_ empty.
  if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) status_ = StatusCode(wait_status);
  return status_;
}

int Process::Stop(std::chrono::milliseconds grace) {
  // The group may outlive its leader (an application's helpers), so it is signalled either way.
  ::kill(-pid_, SIGTERM);
  // The wait ends early once the leader has been reaped; whatever is left of the group then gets
  // SIGKILL at once.
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!Poll() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ::kill(-pid_, SIGKILL);
  // The leader outlasted the grace period, so a blocking wait collects it after SIGKILL and leaves
  // no zombie.
  if (!status_) {
    int wait_status = 0;
    if (::waitpid(pid_, &wait_status, 0) == pid_) status_ = StatusCode(wait_status);
  }
  // The fallback of 1 applies when waitpid could not deliver a status.
  return status_.value_or(1);
}

}  // namespace qv::desk::x11

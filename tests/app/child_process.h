// A program run as a child process for a test: started with posix_spawn (signal mask and
// dispositions reset), its standard output and error appended to one file, killed on
// destruction if still running. Also the waits that such tests need, each with a deadline.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

inline constexpr std::chrono::seconds kProcessDeadline{60};

// A signaling URL on loopback where nobody listens, for agents whose tests are not about
// signaling: the default endpoint is a public host.
inline constexpr const char* kNoSignaling = "ws://127.0.0.1:1/ws/agent";

class ChildProcess {
 public:
  // Starts path with args (after the program name); output goes to output_path.
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::string& output_path);
  // As above, with standard output and error on output_fd (which stays the caller's).
  ChildProcess(const std::string& path, const std::vector<std::string>& args, int output_fd);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signal_number) const;
  // Whether it has ended; it is still there for Wait to reap.
  bool Ended() const;
  // The wait status once the child has ended, none after the deadline.
  std::optional<int> Wait(std::chrono::seconds deadline = kProcessDeadline);

 private:
  void Spawn(const std::string& path, const std::vector<std::string>& args,
             posix_spawn_file_actions_t& actions);

  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Waits until the file holds text; false after the deadline.
bool WaitForFileText(const std::string& path, const std::string& text,
                     std::chrono::seconds deadline = kProcessDeadline);

// "exited with 0", "killed by signal 15": a wait status as a test message shows it.
std::string DescribeStatus(std::optional<int> status);

// Whether the process ended by exiting with code (not by a signal, nor still running).
bool ExitedWith(std::optional<int> status, int code);

}  // namespace qv::testing

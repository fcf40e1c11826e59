// The process that started the agent, recorded at the agent's first line. Read later, a parent
// that had died meanwhile reads as 1 (or as a subreaper), and a process id alone may name a
// zombie or, once reaped, somebody else; so the record keeps a pidfd on that very process where
// the kernel has them, and a parent counts as gone once the agent has been handed to another.
//
// Created on the main thread; its const methods are safe from any thread.
#pragma once

#include <sys/types.h>

#include "common/error.h"

namespace qv::app {

class ParentProcess {
 public:
  // The calling process's parent now.
  static ParentProcess Record();

  ParentProcess(ParentProcess&& other) noexcept;
  ParentProcess& operator=(ParentProcess&&) = delete;
  ParentProcess(const ParentProcess&) = delete;
  ParentProcess& operator=(const ParentProcess&) = delete;
  ~ParentProcess();

  pid_t pid() const { return pid_; }
  // Why the parent could not be found when it was recorded; success when it was.
  [[nodiscard]] Status Found() const { return found_; }
  // False once the parent has ended (a zombie has) or the agent has another parent.
  bool Running() const;

 private:
  ParentProcess(pid_t pid, int pidfd, Status found);

  pid_t pid_;
  int pidfd_;  // -1 where the kernel has no pidfds
  Status found_;
};

}  // namespace qv::app

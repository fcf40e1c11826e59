// The signals a process ends on, taken by one thread through sigwait: SIGINT and SIGTERM, plus
// whatever else the process waits for (the desk's SIGCHLD).
#pragma once

#include <signal.h>

#include <initializer_list>

namespace qv {

// SIGINT, SIGTERM and the extra signals.
sigset_t TerminationSignalSet(std::initializer_list<int> extra = {});

// Blocks the set in the calling thread and so in every thread it starts later (they inherit the
// mask), so that only a sigwait on the set receives them. Call it before any other thread starts.
void BlockInEveryThread(const sigset_t& set);

}  // namespace qv

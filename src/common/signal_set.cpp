/*
 * Builds the set from empty and adds it to the calling thread's mask, where signals already
 * blocked stay blocked.
 */
#include "common/signal_set.h"

#include <pthread.h>

namespace qv {

sigset_t TerminationSignalSet(std::initializer_list<int> extra) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  for (int signal_number : extra) sigaddset(&set, signal_number);
  return set;
}

void BlockInEveryThread(const sigset_t& set) { pthread_sigmask(SIG_BLOCK, &set, nullptr); }

}  // namespace qv

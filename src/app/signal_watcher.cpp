#include "app/signal_watcher.h"

#include <signal.h>

#include <cstring>

#include "common/signal_set.h"
#include "common/strings.h"

namespace qv::app {

void BlockTerminationSignals() {
  // A parent may have started the agent with them ignored; ignored signals never reach sigwait.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  BlockInEveryThread(TerminationSignalSet());
}

std::string SignalName(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return strsignal(signal_number);
  }
}

SignalWatcher::SignalWatcher(ExitQueue& exits) : exits_(exits), thread_([this] { Run(); }) {}

SignalWatcher::~SignalWatcher() {
  stopping_.store(true);
  // A signal aimed at the watcher's own thread ends its wait; the flag says it is no real one.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void SignalWatcher::Run() {
  const sigset_t set = TerminationSignalSet();
  int received = 0;
  if (sigwait(&set, &received) != 0 || stopping_.load()) return;
  exits_.Offer(Error(Sprintf("Received %s signal", SignalName(received).c_str())));
}

}  // namespace qv::app

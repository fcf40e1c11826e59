#include "app/signal_watcher.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "common/log.h"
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

SignalWatcher::SignalWatcher(EndProcess end_process)
    : end_process_(end_process ? std::move(end_process) : [] { std::_Exit(0); }),
      thread_([this] { Run(); }) {}

SignalWatcher::~SignalWatcher() {
  stopping_.store(true);
  // A signal aimed at the watcher's own thread ends its wait; the flag says it is no real one.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void SignalWatcher::Serve(ExitQueue& exits) {
  std::lock_guard lock(exitsMu_);
  exits_ = &exits;
}

void SignalWatcher::Run() {
  const sigset_t set = TerminationSignalSet();
  int received = 0;
  if (sigwait(&set, &received) != 0 || stopping_.load()) return;
  Error reason(Sprintf("Received %s signal", SignalName(received).c_str()));
  // Held to the end: start-up cannot begin to serve while its process is being ended.
  std::lock_guard lock(exitsMu_);
  if (exits_) {
    exits_->Offer(std::move(reason));
    return;
  }
  LogExit(reason);
  end_process_();
}

}  // namespace qv::app

// qvdesk: a synthetic desk for one agent session on Linux. Creates the session's frame, input
// and audio rings, serves them until SIGINT or SIGTERM, then removes them.
#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "common/log.h"
#include "qvdesk/desk.h"
#include "qvdesk/options.h"

namespace {

// Blocked in every thread (the desk's threads inherit the mask), taken only by sigwait.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = qv::desk::ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "qvdesk: %s\n%s", options.error().message().c_str(),
                 qv::desk::Usage().c_str());
    return 2;
  }
  if (options->help) {
    qv::Stdoutf("%s", qv::desk::Usage().c_str());
    return 0;
  }
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto desk = qv::desk::Desk::Create(*options);
  if (!desk) {
    qv::log::Printf("✗ qvdesk: %s", desk.error().message().c_str());
    return 1;
  }
  qv::Stdoutf("qvdesk: session %s\n%s", options->session_id.c_str(), (*desk)->Describe().c_str());
  (*desk)->Start();

  int signal_number = 0;
  sigwait(&signals, &signal_number);
  qv::Stdoutf("qvdesk: signal %d, stopping\n", signal_number);
  (*desk)->Stop();
  desk->reset();  // unlinks the sections
  qv::Stdoutf("qvdesk: sections removed\n");
  return 0;
}

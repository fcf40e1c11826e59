// qvdesk: the desk of one agent session on Linux. Creates the session's frame, input and audio
// rings and serves them (a synthetic scene, or an X11 application) until SIGINT or SIGTERM or the
// application's end, then removes them; with an application it exits with the application's
// status.
#include <cstdio>

#include "common/log.h"
#include "common/signal_set.h"
#include "qvdesk/desk.h"
#include "qvdesk/options.h"

namespace {

// The exit status: 0 after a stop signal, the application's status when it ended.
int WaitForEnd(const sigset_t& signals, qv::desk::Desk& desk) {
  for (;;) {
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    if (signal_number != SIGCHLD) {
      qv::Stdoutf("qvdesk: signal %d, stopping\n", signal_number);
      return 0;
    }
    if (auto status = desk.Ended()) {
      qv::Stdoutf("qvdesk: the application ended (status %d), stopping\n", *status);
      return *status;
    }
  }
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
  // Before the desk's threads start, so that only WaitForEnd's sigwait takes them. SIGCHLD tells
  // that a child of the desk (the application or a server) may have ended.
  const sigset_t signals = qv::TerminationSignalSet({SIGCHLD});
  qv::BlockInEveryThread(signals);

  auto desk = qv::desk::Desk::Create(*options);
  if (!desk) {
    qv::log::Printf("✗ qvdesk: %s", desk.error().message().c_str());
    return 1;
  }
  qv::Stdoutf("qvdesk: session %s\n%s", options->session_id.c_str(), (*desk)->Describe().c_str());
  (*desk)->Start();

  int status = WaitForEnd(signals, **desk);
  (*desk)->Stop();
  desk->reset();  // unlinks the sections, stops the application and the servers
  qv::Stdoutf("qvdesk: sections removed\n");
  return status;
}

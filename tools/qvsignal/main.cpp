// qvsignal: the signaling server between viewer pages and agents. Serves until SIGINT or
// SIGTERM, then closes every link and ends; or prints one agent, pool or claim credential or
// viewer ticket.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "common/log.h"
#include "common/signal_set.h"
#include "qvsignal/credentials.h"
#include "qvsignal/options.h"
#include "qvsignal/server.h"

namespace {

// Every descriptor the hard limit allows: the server caps its links below the soft one.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = qv::signal_server::ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "qvsignal: %s\n%s", options.error().message().c_str(),
                 qv::signal_server::Usage().c_str());
    return 2;
  }
  if (options->help) {
    qv::Stdoutf("%s", qv::signal_server::Usage().c_str());
    return 0;
  }
  if (!options->issue_agent_credential.empty()) {
    qv::Stdoutf("%s\n",
                qv::signal_server::AgentCredential(options->secret, options->issue_agent_credential)
                    .c_str());
    return 0;
  }
  if (!options->issue_pool_credential.empty()) {
    qv::Stdoutf(
        "%s\n",
        qv::signal_server::PoolCredential(options->secret, options->issue_pool_credential).c_str());
    return 0;
  }
  if (!options->issue_claim_credential.empty()) {
    qv::Stdoutf("%s\n",
                qv::signal_server::ClaimCredential(options->secret, options->issue_claim_credential)
                    .c_str());
    return 0;
  }
  if (!options->issue_ticket.empty()) {
    auto expiry = std::chrono::system_clock::now() + options->ticket_ttl;
    qv::Stdoutf(
        "%s\n",
        qv::signal_server::ViewerTicket(
            options->secret, options->issue_ticket,
            std::chrono::duration_cast<std::chrono::seconds>(expiry.time_since_epoch()).count())
            .c_str());
    return 0;
  }
  // Before the server's thread starts, so that only the sigwait below takes them.
  const sigset_t signals = qv::TerminationSignalSet();
  qv::BlockInEveryThread(signals);
  RaiseDescriptorLimit();

  auto server = qv::signal_server::Server::Start(*options);
  if (!server) {
    qv::log::Printf("✗ qvsignal: %s", server.error().message().c_str());
    return 1;
  }
  int signal_number = 0;
  sigwait(&signals, &signal_number);
  qv::log::Printf("qvsignal: signal %d, stopping", signal_number);
  (*server)->Stop();
  return 0;
}

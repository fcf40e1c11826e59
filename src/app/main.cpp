// qvwebrtc: the streaming agent of one desk session.
#include <csignal>
#include <string>
#include <vector>

#include "app/agent.h"

int main(int argc, char** argv) {
  // A console or log pipe whose reader has gone would end the agent by a signal at its next line,
  // an exit its parent does not expect; the write fails instead and the agent serves on.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  qv::app::RunAgent(args);
}

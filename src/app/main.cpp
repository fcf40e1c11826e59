// qvwebrtc: the streaming agent of one desk session.
#include <string>
#include <vector>

#include "app/agent.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  qv::app::RunAgent(args);
}

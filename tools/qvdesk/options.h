// The desk's command line (GNU style): --session-id (required), --app, --width, --height, --fps,
// --slots, --mute, --still, --busy, --shared-group, --help. Stateless; parse on one thread (getopt keeps global
// state).
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace qv::desk {

struct DeskOptions {
  std::string session_id;
  std::string app;  // a shell command: stream this X11 application instead of the synthetic scene
  int64_t width = 1280;
  int64_t height = 720;
  uint32_t fps = 30;
  int64_t slots = 4;
  bool mute = false;
  bool still = false;  // one picture per ring, as an application that shows nothing new
  bool busy = false;   // noise in the scene, as an application playing video
  bool shared_group = false;  // sections 0660 instead of 0600, for an agent in the desk's group
  bool help = false;   // print Usage() and stop
};

[[nodiscard]] Result<DeskOptions> ParseOptions(int argc, char** argv);
std::string Usage();

}  // namespace qv::desk

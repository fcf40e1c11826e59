// The agent side of the browser test of video over the data channel (tests/e2e/datachannel.sh):
// the agent's own parts, put together as the agent puts them together, except that every
// session gets the encoding profile named on the command line (the agent fixes its profile to
// "video", which streams over the video track). It attaches to a running desk's rings, makes the
// remote screen service, answers POST /api/session with a connection of that profile and serves
// the web UI, until it is killed or a session ends it.
//
// usage: datachannel_agent --session-id ID --profile NAME --web-dir DIR
//        [--port 9000] [--fps 30] [--shm-timeout 10] [--stun URL]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "api/handler.h"
#include "app/exit_queue.h"
#include "app/http_server.h"
#include "app/settings.h"
#include "capture/video_provider.h"
#include "common/log.h"
#include "encoders/enc_index.h"
#include "encoders/service.h"
#include "rtc/remote_screen_service.h"
#include "shmem/frame_shared.h"
#include "shmem/shared.h"

namespace {

struct Options {
  std::string session_id;
  std::string profile;
  std::string web_dir;
  std::string port = "9000";
  int fps = 30;
  int shm_timeout = 10;
  std::string stun = "stun:198.18.0.2:3478";
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "datachannel_agent: %s\nusage: datachannel_agent --session-id ID --profile NAME "
               "--web-dir DIR [--port N] [--fps N] [--shm-timeout S] [--stun URL]\n",
               why);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) Usage("an option without its value");
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--session-id") o.session_id = value;
    else if (name == "--profile") o.profile = value;
    else if (name == "--web-dir") o.web_dir = value;
    else if (name == "--port") o.port = value;
    else if (name == "--fps") o.fps = std::atoi(value);
    else if (name == "--shm-timeout") o.shm_timeout = std::atoi(value);
    else if (name == "--stun") o.stun = value;
    else Usage("an unknown option");
  }
  if (o.session_id.empty() || o.profile.empty() || o.web_dir.empty()) {
    Usage("--session-id, --profile and --web-dir are required");
  }
  return o;
}

// As the agent does it: the input ring first, then the frame ring, which the video provider
// takes its size from. Both install themselves process-wide.
void AttachRings(const Options& o) {
  auto input = qv::shmem::NewSharedMemoryBySessionID(o.session_id, o.shm_timeout);
  if (!input) qv::log::Fatalf("input ring: %s", input.error().message().c_str());
  auto frames = qv::shmem::FrameSharedMemory::NewFrameSharedMemory(
      qv::app::FrameRingName(o.session_id), 3840, 2160, o.shm_timeout);
  if (!frames) qv::log::Fatalf("frame ring: %s", frames.error().message().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  AttachRings(o);
  auto provider = qv::capture::NewVideoProvider();
  if (!provider) qv::log::Fatalf("video provider: %s", provider.error().message().c_str());
  qv::encoders::RegisterEncoders();
  qv::encoders::EncoderService encoders;
  qv::rtc::RemoteScreenService service({o.stun}, **provider, encoders);

  qv::app::ExitQueue exits;
  qv::app::HttpServer server(
      qv::app::HttpServerConfig{.port = o.port,
                                .web_dir = o.web_dir,
                                .session_token = "",
                                .host = "",
                                .allowed_origins = {},
                                .host_names = {},
                                .limits = {},
                                .metrics = {}},
      qv::api::MakeHandler(service, o.profile, o.fps));
  server.Start(exits);
  qv::log::Printf("datachannel_agent: profile %s on port %s", o.profile.c_str(), o.port.c_str());
  const qv::Error reason = exits.Wait();
  qv::log::Printf("%s, exiting.", reason.message().c_str());
  // Sessions may still be running on their own threads.
  std::_Exit(1);
}

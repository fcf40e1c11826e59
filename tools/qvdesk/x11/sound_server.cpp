#include "qvdesk/x11/sound_server.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace qv::desk::x11 {
namespace {

using namespace std::chrono_literals;
constexpr auto kStartTimeout = 15s;

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<std::string> SoundServer::ClientEnvironment() const {
  return {"PULSE_SERVER=" + address_, "PULSE_SINK=" + std::string(kSinkName)};
}

Result<std::unique_ptr<SoundServer>> SoundServer::Start(const std::string& dir) {
  std::unique_ptr<SoundServer> server(new SoundServer());
  std::string socket = dir + "/pulse.sock";
  server->address_ = "unix:" + socket;
  // -n: no default script, so only the modules below (no device, no D-Bus).
  auto process = Process::Spawn(
      {{"pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
        "--exit-idle-time=-1", "--disallow-exit",
        // Clients copy their samples over the socket: a few hundred kB/s, and it spares the log
        // the server's complaints about clients' memfd blocks.
        "--disable-shm=yes", "--log-target=stderr", "--log-level=error",
        Sprintf("--load=module-null-sink sink_name=%s rate=48000 channels=2 format=s16le",
                kSinkName),
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
        // A sink that nothing plays into for a second sleeps (the desk's recording does not
        // count), so that a silent application costs the server nothing.
        "--load=module-suspend-on-idle timeout=1"},
       {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir,
        "PULSE_RUNTIME_PATH=" + dir, "PULSE_STATE_PATH=" + dir}});
  if (!process) return Wrap("sound server: %s", std::move(process).error());
  server->process_ = std::move(*process);
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!Exists(socket)) {
    if (server->process_->Poll()) {
      return Fail("sound server: pulseaudio ended while starting (is it installed?)");
    }
    if (std::chrono::steady_clock::now() > deadline) return Fail("sound server did not start");
    std::this_thread::sleep_for(20ms);
  }
  return server;
}

}  // namespace qv::desk::x11

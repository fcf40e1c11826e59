// The processes behind a desk that streams an X11 application: the private X server, the private
// sound server (unless muted) and the application, started by "/bin/sh -c COMMAND" with DISPLAY,
// XAUTHORITY and PULSE_SERVER pointing at them, all sharing one private directory. Destroying the
// session stops the application (its whole process group), then the X server, then the sound
// server, and removes the directory. Distinct objects: safe; shared objects: unsafe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "qvdesk/x11/private_dir.h"
#include "qvdesk/x11/process.h"
#include "qvdesk/x11/sound_server.h"
#include "qvdesk/x11/x_server.h"

namespace qv::desk::x11 {

class Session {
 public:
  // Starts the servers; the X screen has the given size (the largest frame).
  [[nodiscard]] static Result<std::unique_ptr<Session>> Start(int64_t width, int64_t height,
                                                              bool sound);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the application; once, after whoever manages its windows is ready.
  [[nodiscard]] Status StartApp(const std::string& command);

  // The application's exit status once it has ended, or 1 once a server has ended under it.
  // Reaps without waiting; call when SIGCHLD arrives.
  std::optional<int> Ended();

  const XServer& x_server() const { return *x_; }
  const SoundServer* sound_server() const { return sound_.get(); }
  std::string Describe() const;

 private:
  Session() = default;

  // In the order of starting; destroyed in reverse.
  std::unique_ptr<PrivateDir> dir_;
  std::unique_ptr<SoundServer> sound_;
  std::unique_ptr<XServer> x_;
  std::unique_ptr<Process> app_;
};

}  // namespace qv::desk::x11

#include "qvdesk/x11/session.h"

#include "common/log.h"

namespace qv::desk::x11 {

Result<std::unique_ptr<Session>> Session::Start(int64_t width, int64_t height, bool sound) {
  std::unique_ptr<Session> session(new Session());
  QV_ASSIGN_OR_RETURN(session->dir_, PrivateDir::Create());
  if (sound) {
    QV_ASSIGN_OR_RETURN(session->sound_, SoundServer::Start(session->dir_->path()));
  }
  QV_ASSIGN_OR_RETURN(session->x_,
                      XServer::Start(session->dir_->File("Xauthority"), width, height));
  return session;
}

Session::~Session() {
  // app_ is null until StartApp has succeeded. Stopping it here, before the members go, lets its
  // status be printed.
  if (app_) {
    int status = app_->Stop();
    Stdoutf("[DESK] application stopped (status %d)\n", status);
  }
}

Status Session::StartApp(const std::string& command) {
  std::vector<std::string> env = {"DISPLAY=" + x_->display(), "XAUTHORITY=" + x_->auth_file()};
  if (sound_) {
    for (std::string& entry : sound_->ClientEnvironment()) env.push_back(std::move(entry));
  }
  // The application is meant to draw into the desk's X server, not into a compositor of the host.
  env.emplace_back("WAYLAND_DISPLAY=");
  auto app = Process::Spawn({{"/bin/sh", "-c", command}, std::move(env)});
  if (!app) return Wrap("application: %s", std::move(app).error());
  app_ = std::move(*app);
  return {};
}

std::optional<int> Session::Ended() {
  // The application comes first, so its own status wins over the 1 for a server that ended too.
  if (app_) {
    if (auto status = app_->Poll()) return status;
  }
  if (x_->process().Poll()) {
    log::Printf("✗ [DESK] the X server ended");
    return 1;
  }
  if (sound_ && sound_->process().Poll()) {
    log::Printf("✗ [DESK] the sound server ended");
    return 1;
  }
  return std::nullopt;
}

std::string Session::Describe() const {
  return Sprintf("X server %s (%s), sound server %s\n", x_->display().c_str(),
                 x_->auth_file().c_str(), sound_ ? sound_->address().c_str() : "none (muted)");
}

}  // namespace qv::desk::x11

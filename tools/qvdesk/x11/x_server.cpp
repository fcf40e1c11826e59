/*
 * Starts Xvfb with a fresh random cookie and learns which display it took. Start writes the
 * authority file before spawning, since the server is given it on its command line, then waits in
 * ReadDisplay for the number Xvfb sends through a pipe. The wait ends with the number, the
 * server's death or the timeout.
 */
#include "qvdesk/x11/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

namespace qv::desk::x11 {
namespace {

using namespace std::chrono_literals;
constexpr auto kStartTimeout = 15s;

// Writes the length as two bytes, high byte first, then the bytes themselves: 16 bytes get the
// prefix 0x00 0x10, an empty field is just 0x00 0x00. More than 65535 bytes would not fit the
// length.
void AppendField(std::string& out, std::string_view bytes) {
  out.push_back(static_cast<char>(bytes.size() >> 8));
  out.push_back(static_cast<char>(bytes.size() & 0xff));
  out.append(bytes);
}

Status WriteAuthority(const std::string& path, const Cookie& cookie) {
  // Mode 0600 keeps a newly created file, and so the cookie, readable by its owner alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(Sprintf("write %s: %s", path.c_str(), std::strerror(errno)));
  std::string entry = AuthorityEntry(cookie);
  bool written = ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  ::close(fd);
  if (!written) return Fail(Sprintf("write %s", path.c_str()));
  return {};
}

// Xvfb writes the display number and a newline to the descriptor once it accepts clients.
Result<std::string> ReadDisplay(int fd, Process& server) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (text.find('\n') == std::string::npos) {
    if (server.Poll()) return Fail("Xvfb ended while starting (is the xvfb package installed?)");
    if (std::chrono::steady_clock::now() > deadline) return Fail("Xvfb did not start in time");
    pollfd ready{fd, POLLIN, 0};
    // Waiting in steps of 100 ms lets the loop look at the process and the deadline again while
    // nothing arrives.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[32];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) continue;  // a closed pipe: the next turn sees the server's end
    text.append(buffer, static_cast<size_t>(n));
  }
  // Cuts the newline and anything after it, so 12 and a newline become :12 in the return below.
  text.resize(text.find('\n'));
  return ":" + text;
}

}  // namespace

std::string AuthorityEntry(const Cookie& cookie) {
  std::string entry = {'\xff', '\xff'};  // FamilyWild
  AppendField(entry, "");                // any address
  AppendField(entry, "");                // any display number
  AppendField(entry, kCookieName);
  AppendField(entry, {reinterpret_cast<const char*>(cookie.data()), cookie.size()});
  return entry;
}

Result<std::unique_ptr<XServer>> XServer::Start(const std::string& auth_file, int64_t width,
                                                int64_t height) {
  std::unique_ptr<XServer> server(new XServer());
  server->auth_file_ = auth_file;
  if (::getrandom(server->cookie_.data(), server->cookie_.size(), 0) !=
      static_cast<ssize_t>(server->cookie_.size())) {
    return Fail("no random bytes for the X cookie");
  }
  QV_RETURN_IF_ERROR(WriteAuthority(auth_file, server->cookie_));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Fail("pipe for Xvfb's display number");
  // -noreset: the server would otherwise drop every window when its last client disconnects.
  auto process = Process::Spawn(
      {{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-auth", auth_file, "-noreset", "-br",
        "-screen", "0",
        Sprintf("%lldx%lldx24", static_cast<long long>(width), static_cast<long long>(height))},
       {},
       pipe_fds[1]});
  ::close(pipe_fds[1]);
  // The parent's write end is already closed here; while it stayed open, the pipe would not report
  // its end when Xvfb exits.
  if (!process) {
    ::close(pipe_fds[0]);
    return Wrap("X server: %s", std::move(process).error());
  }
  // Stored before the wait, so that an error return below gives up the process together with
  // server.
  server->process_ = std::move(*process);
  auto display = ReadDisplay(pipe_fds[0], *server->process_);
  ::close(pipe_fds[0]);
  if (!display) return Wrap("X server: %s", std::move(display).error());
  server->display_ = *display;
  return server;
}

}  // namespace qv::desk::x11

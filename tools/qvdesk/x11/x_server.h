// The desk's private X server: Xvfb on a display it picks itself (-displayfd), reachable only
// through its local socket (no TCP) and only with the cookie in its own authority file. The
// screen is as large as the largest frame, because Xvfb cannot change its size once started; the
// application's window is sized inside it instead. Stops the server when destroyed.
// Distinct objects: safe; shared objects: unsafe.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "qvdesk/x11/process.h"

namespace qv::desk::x11 {

inline constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
using Cookie = std::array<uint8_t, 16>;

// An authority file entry that fits every display (family "wild", no display number), which the
// server and Xlib's clients both read.
std::string AuthorityEntry(const Cookie& cookie);

class XServer {
 public:
  // auth_file: where to write the authority file (in a private directory).
  [[nodiscard]] static Result<std::unique_ptr<XServer>> Start(const std::string& auth_file,
                                                              int64_t width, int64_t height);

  const std::string& display() const { return display_; }  // ":N"
  const std::string& auth_file() const { return auth_file_; }
  const Cookie& cookie() const { return cookie_; }
  Process& process() { return *process_; }

 private:
  XServer() = default;

  std::string display_;
  std::string auth_file_;
  Cookie cookie_{};
  std::unique_ptr<Process> process_;
};

}  // namespace qv::desk::x11

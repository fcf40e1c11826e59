#include "app/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "common/log.h"
#include "common/strings.h"
#include "shmem/section.h"

namespace qv::app {

Result<std::string> HostName() {
  char name[256] = {};
  // Passing 255 of the 256 zeroed bytes leaves a terminator at the end even if a long name is cut
  // off without one.
  if (::gethostname(name, sizeof name - 1) != 0) return Fail(std::strerror(errno));
  return std::string(name);
}

// A host called "box1" gives "agent-box1". The lookup's error text is dropped here, and it does
// not matter at all when the option is set.
std::string AgentIdFrom(const std::string& option, const Result<std::string>& host_name) {
  if (!option.empty()) return option;
  return host_name ? "agent-" + *host_name : "agent-unknown";
}

void LogBanner() {
  log::Printf("╔════════════════════════════════════════╗");
  log::Printf("║             Quorvex WebRTC             ║");
  log::Printf("║            VERSION: Vxxxx1             ║");
  log::Printf("╚════════════════════════════════════════╝");
}

void LogSettingsLines(const Options& options, const std::string& agent_id) {
  log::Printf("HTTP Port: %s", options.http_port.c_str());
  log::Printf("Agent ID: %s", agent_id.c_str());
  log::Printf("Signaling: %s", options.signaling.c_str());
  log::Printf("[TRACE] Agent Starting with ID: %s", agent_id.c_str());
  log::Printf("[TRACE] Connecting to Signaling Server: %s", options.signaling.c_str());
  log::Printf("Encoding Profile: %s", options.profile.c_str());
  log::Printf("Target FPS: %lld", static_cast<long long>(options.fps));
  log::Printf("%s", "");
  log::Printf("✓ Desk handles application launch");
  log::Printf("✓ WebRTC will read from shared memory");
}

std::string SettleSessionId(const Options& options) {
  std::string session_id;
  // A session id wins even when a target pid is given as well.
  if (!options.session_id.empty()) {
    session_id = options.session_id;
  } else if (options.target_pid != 0) {
    log::Printf("⚠️  Using legacy target-pid mode. Consider using --session-id instead.");
    log::Printf("✓ Target PID: %llu", static_cast<unsigned long long>(options.target_pid));
    // Returns without the check below, as the name is a fixed prefix and decimal digits: pid 4242
    // gives "pid_4242".
    return Sprintf("pid_%llu", static_cast<unsigned long long>(options.target_pid));
  } else {
    log::Printf("⚠️  No session-id specified. Shared memory will not work correctly.");
    log::Printf("⚠️  Use --session-id=<uuid> to connect to qvdesk shared memory");
    return "default";
  }
  // The id names sections on the file system and reaches the log; an unsafe one is not echoed.
  if (auto valid = shmem::ValidateSessionId(session_id); !valid) {
    log::Printf("✗ Invalid session id: %s", valid.error().message().c_str());
  } else {
    log::Printf("✓ Session ID: %s", session_id.c_str());
  }
  return session_id;
}

Result<shmem::SectionTrust> SettleSectionTrust(const Options& options) {
  if (options.desk_user.empty()) return shmem::SectionTrust{};
  auto uid = shmem::LookUpUser(options.desk_user);
  if (!uid) return Wrap("invalid desk-user: %s", std::move(uid).error());
  log::Printf("✓ Desk user: %s (uid %u)", options.desk_user.c_str(), *uid);
  return shmem::SectionTrust{.desk_uid = *uid};
}

std::string FrameRingName(const std::string& session_id) {
  return "Local\\qvdesk_capture_" + session_id;
}

namespace {

// The file's first limit bytes (all of it by default).
Result<std::string> ReadFileStart(const std::string& path,
                                  size_t limit = std::numeric_limits<size_t>::max()) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Sprintf("open %s: %s", path.c_str(), std::strerror(errno)));
  std::string content;
  char chunk[16384];
  while (content.size() < limit) {
    ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return Fail(Sprintf("read %s: %s", path.c_str(), std::strerror(error)));
    }
    if (n == 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// -session-token, --session-token-file=x and the like.
bool NamesTokenOption(std::string_view argument) {
  if (!argument.starts_with('-')) return false;
  argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
  return argument.starts_with("session-token");
}

}  // namespace

Result<std::string> ReadSecretLine(const std::string& path, std::string_view what) {
  QV_ASSIGN_OR_RETURN(auto content, ReadFileStart(path, kMaxSecretLength + 2));
  std::string secret = content.substr(0, content.find('\n'));
  if (secret.ends_with('\r')) secret.pop_back();
  if (secret.empty()) {
    return Fail(Sprintf("%s holds no %.*s on its first line", path.c_str(),
                        static_cast<int>(what.size()), what.data()));
  }
  if (secret.size() > kMaxSecretLength) {
    return Fail(
        Sprintf("the first line of %s is longer than %zu bytes", path.c_str(), kMaxSecretLength));
  }
  return secret;
}

std::string ReadInitialOffer(const std::string& path) {
  log::Printf("📂 Reading initial offer from file: %s", path.c_str());
  auto offer = ReadFileStart(path);
  if (!offer) {
    log::Printf("⚠️ Failed to read offer file: %s", offer.error().message().c_str());
    return "";
  }
  log::Printf("✓ Initial offer read from file. Will process immediately.");
  return std::move(offer).value();
}

Result<std::string> EffectiveSessionToken(const Options& options) {
  // The argument itself may hold the token: it is named, never echoed.
  if (std::ranges::any_of(options.unparsed, NamesTokenOption)) {
    return Fail("a session token option comes after the argument where option parsing stopped");
  }
  if (options.session_token_file.empty()) return options.session_token;
  if (!options.session_token.empty()) {
    return Fail("-session-token and -session-token-file are both given");
  }
  return ReadSecretLine(options.session_token_file, "token");
}

}  // namespace qv::app

// The settings that start-up derives from the options (agent id, session id, effective profile,
// STUN list, initial offer), the start-up log lines that show them, and the shared-memory names
// built from the session id. Written on the main thread before any task starts; read-only after.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "common/error.h"
#include "rtc/ice_servers.h"
#include "shmem/section.h"

namespace qv::app {

struct Settings {
  std::string agent_id;
  std::string session_id;  // never empty after start-up
  std::string profile;     // always "video"
  std::vector<std::string> stun_servers;
  std::string offer;  // empty when there is none
  shmem::SectionTrust section_trust;
  rtc::TurnSettings turn;  // no relay when it has no URLs
};

// The host name, as gethostname gives it.
Result<std::string> HostName();

// The option when given, else "agent-" and the host name, else "agent-unknown".
std::string AgentIdFrom(const std::string& option, const Result<std::string>& host_name);

// The four banner lines.
void LogBanner();

// The lines that show the settings, before the session id is settled.
void LogSettingsLines(const Options& options, const std::string& agent_id);

// session-id, else "pid_<target-pid>", else "default", with their log lines. An id that is not
// safe for shared-memory names is logged as invalid (never echoed) and kept: the ring openers
// refuse it, so the agent goes on without rings.
std::string SettleSessionId(const Options& options);

// Whose shared memory the agent accepts: its own user's, and the desk-user option's when given
// (logged). A desk user that names nobody is an error, for start-up to end on.
[[nodiscard]] Result<shmem::SectionTrust> SettleSectionTrust(const Options& options);

// "Local\qvdesk_capture_<session id>".
std::string FrameRingName(const std::string& session_id);

// The session token: -session-token-file's first line without its line end (CRLF too), else
// -session-token. An error when the file cannot be read or its first line is empty, when both
// options are given, or when a token option came after the argument that stopped the parse: the
// agent must never serve without the token that was set, nor with the wrong one.
Result<std::string> EffectiveSessionToken(const Options& options);

// A secret is short; the limit keeps a wrong path (a log, a device) from being read whole.
inline constexpr size_t kMaxSecretLength = 4096;

// A secret file's first line without its line end (CRLF too). An error when the file cannot be
// read, or its first line is empty ("<path> holds no <what> on its first line") or too long.
Result<std::string> ReadSecretLine(const std::string& path, std::string_view what);

// The whole content of the offer file, empty when it cannot be read (logged).
std::string ReadInitialOffer(const std::string& path);

}  // namespace qv::app

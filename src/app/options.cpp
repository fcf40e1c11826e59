#include "app/options.h"

#include "common/log.h"

namespace qv::app {

std::vector<std::string> DefaultStunServers() {
  return {"stun:stun.l.google.com:19302", "stun:stun1.l.google.com:19302",
          "stun:stun2.l.google.com:19302", "stun:global.stun.twilio.com:3478"};
}

// The separator goes in front of each value but the first, so an empty list gives "[]", the same
// text as ZeroString.
std::string stringSlice::String() const {
  std::string text = "[";
  for (size_t i = 0; i < values_.size(); ++i) {
    if (i > 0) text += ' ';
    text += values_[i];
  }
  return text + "]";
}

// Appends without checking the URL or dropping duplicates, and always succeeds. The list stores
// its own string, so the viewed text need not outlive the call.
Status stringSlice::Set(std::string_view text) {
  values_.emplace_back(text);
  return {};
}

ParsedOptions ParseOptions(std::span<const std::string> arguments, FlagSet::Output parser_output) {
  FlagSet flags(kProgramName);
  if (parser_output) flags.SetOutput(std::move(parser_output));
  stringSlice stun_servers;
  stringSlice allowed_origins;
  stringSlice allowed_hosts;
  stringSlice turn_servers;

  auto* http_port = flags.String("http-port", "9000", "HTTP listen port");
  flags.Var(stun_servers, "stun-server", "STUN server URL (can be used multiple times)");
  auto* signaling = flags.String("signaling", kDefaultSignalingURL, "Signaling server URL");
  auto* agent_id = flags.String("agent-id", "", "Agent ID (default: hostname)");
  auto* profile =
      flags.String("profile", "video", "Encoding profile: general, office, gaming, video, custom");
  auto* fps = flags.Int("fps", 10, "Target frames per second");
  auto* app_path =
      flags.String("app-path", "", "Application path to launch (not used - desk launches app)");
  auto* isolation =
      flags.Bool("isolation", false, "Use isolated WindowStation and Desktop (not used)");
  auto* web_dir = flags.String("web-dir", "./web", "Web UI directory path");
  auto* log_file = flags.String("log-file", "", "Log file path (if empty, logs to console)");
  auto* session_token = flags.String(
      "session-token", "", "Session token for access validation (if empty, no validation)");
  auto* session_token_file =
      flags.String("session-token-file", "",
                   "File whose first line is the session token (preferred: the process list shows "
                   "-session-token to every local user)");
  auto* target_pid =
      flags.Uint("target-pid", 0, "[DEPRECATED] Target application PID - use session-id instead");
  auto* session_id =
      flags.String("session-id", "", "Session ID for shared memory naming (required)");
  auto* custom_codec =
      flags.String("custom-codec", "vp8", "Custom codec: vp8, h264, mjpeg, screenshare");
  auto* custom_bitrate = flags.Int("custom-bitrate", 2000000, "Custom bitrate in bps");
  auto* custom_keyframe = flags.Int("custom-keyframe", 150, "Custom keyframe interval");
  auto* custom_quality = flags.Int("custom-quality", 7, "Custom quality (1-10)");
  auto* custom_cpu = flags.Int("custom-cpu", 6, "Custom CPU usage (1-8)");
  auto* custom_threads = flags.Int("custom-threads", 2, "Custom thread count");
  auto* offer_file = flags.String("offer-file", "", "Path to file containing initial WebRTC offer");
  auto* shm_timeout =
      flags.Int("shm-timeout", 60, "Timeout for shared memory connection in seconds");
  auto* desk_user = flags.String(
      "desk-user", "",
      "Desk's user (name or uid) whose shared memory is accepted besides the agent's own");
  auto* log_keys = flags.Bool(
      "log-keys", false, "Log the key codes of typed keys (debugging only: they spell passwords)");
  flags.Var(allowed_origins, "allowed-origin",
            "Origin of another site's page that may use the HTTP API, as scheme://host:port "
            "(can be used multiple times; default: the agent's own page only)");
  flags.Var(allowed_hosts, "allowed-host",
            "Host name under which the HTTP server is reached, e.g. through a proxy (can be "
            "used multiple times; localhost, loopback, the host name and the server's own "
            "addresses are always accepted)");
  auto* max_api_sessions =
      flags.Int("max-api-sessions", 3, "Most HTTP API sessions live at once (0: none)");
  flags.Var(turn_servers, "turn-server",
            "TURN relay URL, turn:HOST:PORT[?transport=udp|tcp] or turns:HOST:PORT (can be used "
            "multiple times)");
  auto* turn_username = flags.String(
      "turn-username", "",
      "TURN user name; with -turn-secret the name in the time-limited user name (default: the "
      "agent id)");
  auto* turn_password = flags.String(
      "turn-password", "", "TURN password (prefer -turn-password-file: the process list shows it)");
  auto* turn_password_file =
      flags.String("turn-password-file", "", "File whose first line is the TURN password");
  auto* turn_secret =
      flags.String("turn-secret", "",
                   "Secret shared with the TURN relay for time-limited credentials (coturn's "
                   "static-auth-secret; prefer -turn-secret-file)");
  auto* turn_secret_file =
      flags.String("turn-secret-file", "", "File whose first line is the TURN shared secret");

  ParsedOptions parsed;
  if (auto status = flags.Parse(arguments); !status) parsed.error = std::move(status).error();
  parsed.options = Options{
      .http_port = *http_port,
      .stun_servers = stun_servers.values(),
      .signaling = *signaling,
      .agent_id = *agent_id,
      .profile = *profile,
      .fps = *fps,
      .app_path = *app_path,
      .isolation = *isolation,
      .web_dir = *web_dir,
      .log_file = *log_file,
      .session_token = *session_token,
      .session_token_file = *session_token_file,
      .target_pid = *target_pid,
      .session_id = *session_id,
      .custom_codec = *custom_codec,
      .custom_bitrate = *custom_bitrate,
      .custom_keyframe = *custom_keyframe,
      .custom_quality = *custom_quality,
      .custom_cpu = *custom_cpu,
      .custom_threads = *custom_threads,
      .offer_file = *offer_file,
      .shm_timeout = *shm_timeout,
      .desk_user = *desk_user,
      .log_keys = *log_keys,
      .unparsed = flags.Args(),
      .allowed_origins = allowed_origins.values(),
      .allowed_hosts = allowed_hosts.values(),
      .max_api_sessions = *max_api_sessions,
      .turn_servers = turn_servers.values(),
      .turn_username = *turn_username,
      .turn_password = *turn_password,
      .turn_password_file = *turn_password_file,
      .turn_secret = *turn_secret,
      .turn_secret_file = *turn_secret_file,
  };
  return parsed;
}

Options LoadOptions(std::span<const std::string> arguments, FlagSet::Output parser_output) {
  ParsedOptions parsed = ParseOptions(arguments, std::move(parser_output));
  // A bad command line never stops the agent: the parent would only start it again.
  if (parsed.error) Stdoutf("⚠️ Flag parsing warning: %s\n", parsed.error->message().c_str());
  // Replaces the parsed value whatever it was: "--profile=gaming" arrives here as "gaming" and
  // leaves as "video".
  parsed.options.profile = kEffectiveProfile;
  // Returning a member of a local would copy it; the explicit move avoids that.
  return std::move(parsed.options);
}

// Given servers replace the defaults rather than extend them: one stun-server option yields a list
// of one, none yields the four built-in entries.
std::vector<std::string> EffectiveStunServers(const Options& options) {
  return options.stun_servers.empty() ? DefaultStunServers() : options.stun_servers;
}

}  // namespace qv::app

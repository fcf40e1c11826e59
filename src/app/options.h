// The agent's command-line options: their declaration on the option parser, the parse with its
// warning, and the settings derived from them. Built once on the main thread during start-up and
// read-only afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/flags.h"
#include "common/error.h"

namespace qv::app {

inline constexpr const char* kProgramName = "qvwebrtc";
inline constexpr const char* kDefaultSignalingURL = "wss://signal.quorvex.example/ws/agent";
inline constexpr const char* kEffectiveProfile = "video";

// Used when no stun-server option is given.
std::vector<std::string> DefaultStunServers();

// A repeatable string option: each occurrence appends, in command-line order.
class stringSlice final : public Value {
 public:
  std::string String() const override;  // "[a b]"
  Status Set(std::string_view text) override;
  std::string ZeroString() const override { return "[]"; }
  const std::vector<std::string>& values() const { return values_; }

 private:
  std::vector<std::string> values_;
};

struct Options {
  std::string http_port;
  std::vector<std::string> stun_servers;  // as given; empty when none
  std::string signaling;
  std::string agent_id;
  std::string profile;
  int64_t fps = 0;
  std::string app_path;
  bool isolation = false;
  std::string web_dir;
  std::string log_file;
  std::string session_token;
  std::string session_token_file;
  uint64_t target_pid = 0;
  std::string session_id;
  std::string custom_codec;
  int64_t custom_bitrate = 0;
  int64_t custom_keyframe = 0;
  int64_t custom_quality = 0;
  int64_t custom_cpu = 0;
  int64_t custom_threads = 0;
  std::string offer_file;
  int64_t shm_timeout = 0;
  std::string desk_user;  // empty: only the agent's own user's sections are trusted
  bool log_keys = false;
  // The arguments after the one where parsing stopped (an error or the first non-option).
  std::vector<std::string> unparsed;
  std::vector<std::string> allowed_origins;  // cross-origin pages that may use the HTTP API
  std::vector<std::string> allowed_hosts;    // Host names of a proxy in front of the agent
  int64_t max_api_sessions = 0;
  // The TURN relay (turn_settings.h): its URLs and either a user and password or a shared secret.
  std::vector<std::string> turn_servers;
  std::string turn_username;
  std::string turn_password;
  std::string turn_password_file;
  std::string turn_secret;
  std::string turn_secret_file;
};

struct ParsedOptions {
  Options options;
  std::optional<Error> error;  // the parser's error, after which the rest kept their defaults
};

// Declares every option on a fresh parser named qvwebrtc and parses the arguments after the
// program name. The parser writes its own error and usage text to parser_output.
ParsedOptions ParseOptions(std::span<const std::string> arguments,
                           FlagSet::Output parser_output = nullptr);

// Parses as above, prints the parse warning to standard output and fixes the profile to "video".
Options LoadOptions(std::span<const std::string> arguments,
                    FlagSet::Output parser_output = nullptr);

// The option's list, or the defaults when it is empty.
std::vector<std::string> EffectiveStunServers(const Options& options);

}  // namespace qv::app

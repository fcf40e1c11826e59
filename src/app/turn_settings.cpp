#include "app/turn_settings.h"

#include "app/settings.h"
#include "common/log.h"
#include "common/turn_url.h"

namespace qv::app {
namespace {

// The option's value, else its file's first line; an error when both are given.
Result<std::string> ValueOrFile(const std::string& value, const std::string& file,
                                const char* option, const char* what) {
  if (file.empty()) return value;
  if (!value.empty()) return Fail(Sprintf("-%s and -%s-file are both given", option, option));
  return ReadSecretLine(file, what);
}

}  // namespace

Result<rtc::TurnSettings> TurnSettingsFrom(const Options& options,
                                           const std::string& default_name) {
  if (options.turn_servers.empty()) return rtc::TurnSettings{};
  for (size_t i = 0; i < options.turn_servers.size(); ++i) {
    // The URL is not echoed: a user who wrote the password into it would find it in the log.
    if (Status valid = ValidateTurnUrl(options.turn_servers[i]); !valid) {
      const std::string format =
          Sprintf("-turn-server %zu of %zu: %%s", i + 1, options.turn_servers.size());
      return Wrap(format.c_str(), std::move(valid).error());
    }
  }
  QV_ASSIGN_OR_RETURN(auto password, ValueOrFile(options.turn_password, options.turn_password_file,
                                                 "turn-password", "password"));
  QV_ASSIGN_OR_RETURN(auto secret, ValueOrFile(options.turn_secret, options.turn_secret_file,
                                               "turn-secret", "secret"));
  if (!password.empty() && !secret.empty()) {
    return Fail("a TURN password and a TURN secret are both given");
  }
  rtc::TurnSettings turn{.urls = options.turn_servers,
                         .username = options.turn_username,
                         .password = std::move(password),
                         .secret = std::move(secret)};
  if (!turn.secret.empty()) {
    if (turn.username.empty()) turn.username = default_name;
    return turn;
  }
  if (turn.username.empty() || turn.password.empty()) {
    return Fail("a TURN relay needs -turn-username and -turn-password, or -turn-secret");
  }
  return turn;
}

rtc::TurnSettings SettleTurn(const Options& options, const std::string& default_name) {
  auto turn = TurnSettingsFrom(options, default_name);
  if (!turn) {
    log::Printf("⚠️  TURN relay left out: %s", turn.error().message().c_str());
    return {};
  }
  if (turn->urls.empty()) return {};
  if (turn->secret.empty()) {
    log::Printf("✓ TURN relay: %s (user %s)", rtc::JoinedUrls(*turn).c_str(),
                turn->username.c_str());
  } else {
    log::Printf("✓ TURN relay: %s (time-limited credentials for %s)",
                rtc::JoinedUrls(*turn).c_str(), turn->username.c_str());
  }
  return std::move(*turn);
}

}  // namespace qv::app

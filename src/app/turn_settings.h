// The TURN relay the agent gathers candidates from and hands the page: settled once at start-up
// from the turn-* options, with the log lines that show it. Neither a password nor a secret ever
// reaches a log line; a misconfigured relay is left out (logged), since the session still starts
// on every path that needs none.
#pragma once

#include <string>

#include "app/options.h"
#include "common/error.h"
#include "rtc/ice_servers.h"

namespace qv::app {

// The relay from the options: every -turn-server URL checked, the password (or secret) taken from
// its option or the first line of its file, and the user name (with a secret: default_name when
// -turn-username is empty). An error when a URL is malformed, credentials are missing, both a
// value and its file, or both a password and a secret are given, or a file cannot be read; no
// URL at all is no relay, and no error.
[[nodiscard]] Result<rtc::TurnSettings> TurnSettingsFrom(const Options& options,
                                                         const std::string& default_name);

// TurnSettingsFrom with its log line: the relay's URLs and the kind of credentials, or why it is
// left out. Without a relay it logs nothing.
rtc::TurnSettings SettleTurn(const Options& options, const std::string& default_name);

}  // namespace qv::app

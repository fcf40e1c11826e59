// The DTLS role in the answer: the agent always takes the active role, so every
// "a=setup:actpass" of the local description becomes "a=setup:active". Pure; any thread.
#pragma once

#include <string>

namespace qv::rtc::internal {

// Logs the change when there was something to change.
std::string WithActiveSetup(std::string sdp);

}  // namespace qv::rtc::internal

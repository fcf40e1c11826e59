/*
 * Edits its own copy of the text in place and returns it unchanged, without logging, when nothing
 * matches.
 */
#include "rtc/internal/setup_attribute.h"

#include <string_view>

#include "common/log.h"

namespace qv::rtc::internal {

std::string WithActiveSetup(std::string sdp) {
  static constexpr std::string_view kActpass = "a=setup:actpass";
  static constexpr std::string_view kActive = "a=setup:active";
  size_t at = sdp.find(kActpass);
  if (at == std::string::npos) return sdp;
  // The search resumes behind the 14 characters just written: a match at 100 continues at 114.
  for (; at != std::string::npos; at = sdp.find(kActpass, at + kActive.size())) {
    sdp.replace(at, kActpass.size(), kActive);
  }
  log::Printf("✓ Fixed DTLS setup attribute: actpass -> active");
  return sdp;
}

}  // namespace qv::rtc::internal

// Random identifiers for tracks. Safe from any thread.
#pragma once

#include <string>

namespace qv::rtc::webrtc {

// A random version-4 UUID in its 36-character lower-case text form.
std::string NewUuidV4();

}  // namespace qv::rtc::webrtc

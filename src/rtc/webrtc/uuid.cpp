#include "rtc/webrtc/uuid.h"

#include <uuid/uuid.h>

namespace qv::rtc::webrtc {

std::string NewUuidV4() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace qv::rtc::webrtc

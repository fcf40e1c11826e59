// GLib orders what one thread does before it hands an object to a main context (attaching a
// source, destroying it) and what the context's thread does with the object, through locks and
// wake-ups that ThreadSanitizer cannot see, as GLib is not built with it. These two calls name
// that order to it at both ends; outside a TSan build they are nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace qv::rtc::webrtc::internal {

// Everything this thread did to object so far happens before a matching AcquireFromGlib.
inline void ReleaseToGlib(const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

inline void AcquireFromGlib(const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

}  // namespace qv::rtc::webrtc::internal

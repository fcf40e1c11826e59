// CurrentEncoder: the session's encoder in use and the size of the video it makes, the one
// holder of that size. The session's media sets the first encoder; the streamer that moves the
// stream to a new size replaces both at once, so that a frame is never scaled for one encoder
// and encoded by another, and whoever asks for the video size gets the size being sent.
//
// Threads: every operation is safe from any thread. An encoder handed out stays usable while the
// caller holds it; the last reference closes it (ShareEncoder).
#pragma once

#include <memory>
#include <mutex>

#include "encoders/encoder.h"

namespace qv::rtc {

// Encoders are shared between the session's media and its streamers; the last owner closes them.
using SharedEncoder = std::shared_ptr<encoders::Encoder>;
SharedEncoder ShareEncoder(std::unique_ptr<encoders::Encoder> encoder);

class CurrentEncoder {
 public:
  struct InUse {
    SharedEncoder encoder;  // null before Set and once released
    encoders::Point size;
  };

  CurrentEncoder() = default;
  CurrentEncoder(SharedEncoder encoder, encoders::Point size) { Set(std::move(encoder), size); }
  CurrentEncoder(const CurrentEncoder&) = delete;
  CurrentEncoder& operator=(const CurrentEncoder&) = delete;

  void Set(SharedEncoder encoder, encoders::Point size);
  // Puts a new encoder in place of one in use and returns the old one; false (and the new one
  // back) when there is none, before Set or once released.
  [[nodiscard]] bool Replace(SharedEncoder& encoder, encoders::Point size);
  InUse Get() const;
  // The video's size; (0, 0) before Set. It stays once the encoder is released.
  encoders::Point Size() const;
  // Lets go of the encoder: it closes once nobody holds it any more. Replace fails from here on.
  SharedEncoder Release();

 private:
  mutable std::mutex mu_;
  SharedEncoder encoder_;       // guarded by mu_
  encoders::Point size_{0, 0};  // guarded by mu_
};

}  // namespace qv::rtc

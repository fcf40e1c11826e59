// The process-wide encoder registry: a map from codec number to the factory that makes that
// codec's encoder. RegisterEncoders fills it once during start-up, before anything reads it;
// from then on it is only read, without a lock, from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "common/error.h"
#include "encoders/encoder.h"
#include "encoders/profile.h"

namespace qv::encoders {

// Makes an encoder for a frame size and rate; the config may be null (the encoder's own
// defaults apply), otherwise the encoder keeps the pointer.
using EncoderFactory =
    std::function<Result<std::unique_ptr<Encoder>>(Point size, int fps, EncoderConfig* config)>;

class EncoderRegistry {
 public:
  // Start-up only; a second entry for a codec replaces the first.
  void Add(Codec codec, EncoderFactory factory);
  // The codec's factory, or null when the codec has no entry.
  const EncoderFactory* Find(Codec codec) const;

 private:
  std::map<Codec, EncoderFactory> factories_;
};

// Adds Delta, MJPEG, ScreenShare and H.264, in that order, to the process-wide registry.
// Only the first call does anything; no encoder hardware is touched.
void RegisterEncoders();
// The same entries, added to the given registry.
void RegisterEncoders(EncoderRegistry& registry);

// The process-wide registry; empty until RegisterEncoders has run.
const EncoderRegistry& GetEncoderRegistry();

}  // namespace qv::encoders

/*
 * Keeps the codec factories in one process-wide map, which is filled at most once and handed out
 * read-only. Registering stores factories and makes no encoder.
 */
#include "encoders/enc_index.h"

#include <mutex>
#include <utility>

#include "common/log.h"
#include "encoders/delta_encoder.h"
#include "encoders/h264_encoder.h"
#include "encoders/mjpeg_encoder.h"
#include "encoders/screenshare_encoder.h"

namespace qv::encoders {
namespace {

EncoderRegistry& MutableRegistry() {
  // Created on first use, so it does not depend on the order in which other files' statics are
  // initialised.
  static EncoderRegistry registry;
  return registry;
}

}  // namespace

void EncoderRegistry::Add(Codec codec, EncoderFactory factory) {
  factories_[codec] = std::move(factory);
}

// The pointer leads into the map: adding other codecs does not move it, but replacing this codec's
// entry changes what it points to.
const EncoderFactory* EncoderRegistry::Find(Codec codec) const {
  auto it = factories_.find(codec);
  return it == factories_.end() ? nullptr : &it->second;
}

void RegisterEncoders(EncoderRegistry& registry) {
  registry.Add(kCodecDelta, newDeltaEncoder);
  registry.Add(kCodecMJPEG, newMJPEGEncoder);
  registry.Add(kCodecScreenShare, newScreenShareEncoder);
  log::Printf("[H264] Registering H264 hardware encoder...");
  registry.Add(kCodecH264, newH264Encoder);
  log::Printf("[H264] H264 encoder registered successfully");
}

void RegisterEncoders() {
  static std::once_flag once;
  // Concurrent first callers wait here until the map is filled.
  std::call_once(once, [] { RegisterEncoders(MutableRegistry()); });
}

const EncoderRegistry& GetEncoderRegistry() { return MutableRegistry(); }

}  // namespace qv::encoders

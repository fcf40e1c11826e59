/*
 * Finds a codec's factory in the registry and lets it build the encoder. Creation without a config
 * goes through the configured path with null, so both share the lookup and its error.
 */
#include "encoders/service.h"

namespace qv::encoders {

EncoderService::EncoderService() : EncoderService(GetEncoderRegistry()) {}

Result<std::unique_ptr<Encoder>> EncoderService::NewEncoder(Codec codec, Point size, int fps) const {
  return NewEncoderWithConfig(codec, size, fps, nullptr);
}

Result<std::unique_ptr<Encoder>> EncoderService::NewEncoderWithConfig(Codec codec, Point size,
                                                                      int fps,
                                                                      EncoderConfig* config) const {
  const EncoderFactory* factory = registry_.Find(codec);
  if (factory == nullptr) return Fail("Codec not supported");
  // Runs after the lookup, so an unsupported codec leaves the caller's config unchanged.
  if (config != nullptr) (void)config->Validate();
  return (*factory)(size, fps, config);
}

bool EncoderService::Supports(Codec codec) const { return registry_.Find(codec) != nullptr; }

}  // namespace qv::encoders

// The encoder service: creates encoders by codec number from a registry of factories.
// EncoderService keeps no state beyond the registry it reads, which is never written after
// start-up, so one service may be used from any number of threads at once.
#pragma once

#include <memory>

#include "common/error.h"
#include "encoders/enc_index.h"
#include "encoders/encoder.h"
#include "encoders/profile.h"

namespace qv::encoders {

class Service {
 public:
  virtual ~Service() = default;
  // The codec's encoder with its own defaults.
  [[nodiscard]] virtual Result<std::unique_ptr<Encoder>> NewEncoder(Codec codec, Point size,
                                                                    int fps) const = 0;
  // Validates *config in place (when given) before the factory sees it; the encoder keeps the
  // pointer, so the config must outlive it.
  [[nodiscard]] virtual Result<std::unique_ptr<Encoder>> NewEncoderWithConfig(
      Codec codec, Point size, int fps, EncoderConfig* config) const = 0;
  virtual bool Supports(Codec codec) const = 0;
};

class EncoderService final : public Service {
 public:
  // Works on the process-wide registry.
  EncoderService();
  // Works on the given registry, which must outlive the service.
  explicit EncoderService(const EncoderRegistry& registry) : registry_(registry) {}

  [[nodiscard]] Result<std::unique_ptr<Encoder>> NewEncoder(Codec codec, Point size,
                                                            int fps) const override;
  [[nodiscard]] Result<std::unique_ptr<Encoder>> NewEncoderWithConfig(
      Codec codec, Point size, int fps, EncoderConfig* config) const override;
  bool Supports(Codec codec) const override;

 private:
  const EncoderRegistry& registry_;
};

}  // namespace qv::encoders

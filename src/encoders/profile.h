// Encoder configuration and its five named profiles.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "encoders/codec.h"

namespace qv::encoders {

using EncoderProfile = std::string;  // "general", "office", "gaming", "video", "custom"
using KeyFrameMode = int64_t;        // carried, never interpreted

struct EncoderConfig {
  EncoderProfile Profile;
  encoders::Codec Codec{};
  encoders::Codec FallbackCodec{};
  int64_t KeyFrameInterval = 0;  // frames
  encoders::KeyFrameMode KeyFrameMode = 0;
  int64_t FPS = 0;
  int64_t Bitrate = 0;  // bits per second
  int64_t MinBitrate = 0;
  int64_t MaxBitrate = 0;
  int64_t Quality = 0;   // 1..10
  int64_t CPUUsage = 0;  // 1..8
  double ChangeThreshold = 0;  // 0..1
  bool EnableFrameSkip = false;
  int64_t MaxFramesNoKF = 0;
  int64_t CompressionLevel = 0;  // JPEG quality 1..100
  int64_t ThreadCount = 0;       // 1..8

  // Clamps the fields into their ranges in place; never fails.
  Status Validate();
};

// A copy of the named profile's row; any unknown name gives the "general" row.
EncoderConfig GetProfileConfig(const EncoderProfile& profile);

}  // namespace qv::encoders

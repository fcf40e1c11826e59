/*
 * Holds five preset encoder configurations and brings out-of-range configurations back into
 * bounds. Lookup scans a constant table and returns a copy, so a caller may change what it gets
 * without touching the presets. Validation works in place, field by field, and leaves the codecs,
 * KeyFrameMode, MinBitrate, MaxBitrate and MaxFramesNoKF as they are.
 */
#include "encoders/profile.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qv::encoders {
namespace {

// The rows are fixed; every one lies inside the bounds Validate enforces.
const std::array<EncoderConfig, 5> kProfiles = {{
    {.Profile = "general",
     .Codec = kCodecVP8,
     .FallbackCodec = kCodecScreenShare,
     .KeyFrameInterval = 150,
     .KeyFrameMode = 0,
     .FPS = 15,
     .Bitrate = 1500000,
     .MinBitrate = 500000,
     .MaxBitrate = 3000000,
     .Quality = 8,
     .CPUUsage = 4,
     .ChangeThreshold = 0.005,
     .EnableFrameSkip = false,
     .MaxFramesNoKF = 150,
     .CompressionLevel = 85,
     .ThreadCount = 2},
    {.Profile = "office",
     .Codec = kCodecDelta,
     .FallbackCodec = kCodecScreenShare,
     .KeyFrameInterval = 600,
     .KeyFrameMode = 2,
     .FPS = 5,
     .Bitrate = 1000000,
     .MinBitrate = 500000,
     .MaxBitrate = 2000000,
     .Quality = 8,
     .CPUUsage = 2,
     .ChangeThreshold = 0.01,
     .EnableFrameSkip = true,
     .MaxFramesNoKF = 300,
     .CompressionLevel = 70,
     .ThreadCount = 1},
    {.Profile = "gaming",
     .Codec = kCodecVP8,
     .FallbackCodec = kCodecScreenShare,
     .KeyFrameInterval = 60,
     .KeyFrameMode = 0,
     .FPS = 30,
     .Bitrate = 3000000,
     .MinBitrate = 1500000,
     .MaxBitrate = 5000000,
     .Quality = 7,
     .CPUUsage = 6,
     .ChangeThreshold = 0.5,
     .EnableFrameSkip = false,
     .MaxFramesNoKF = 60,
     .CompressionLevel = 75,
     .ThreadCount = 2},
    {.Profile = "video",
     .Codec = kCodecH264,
     .FallbackCodec = kCodecVP8,
     .KeyFrameInterval = 90,
     .KeyFrameMode = 1,
     .FPS = 30,
     .Bitrate = 3000000,
     .MinBitrate = 1500000,
     .MaxBitrate = 5000000,
     .Quality = 9,
     .CPUUsage = 2,
     .ChangeThreshold = 0.2,
     .EnableFrameSkip = false,
     .MaxFramesNoKF = 90,
     .CompressionLevel = 85,
     .ThreadCount = 2},
    {.Profile = "custom",
     .Codec = kCodecScreenShare,
     .FallbackCodec = kCodecVP8,
     .KeyFrameInterval = 150,
     .KeyFrameMode = 0,
     .FPS = 30,
     .Bitrate = 1500000,
     .MinBitrate = 500000,
     .MaxBitrate = 3000000,
     .Quality = 8,
     .CPUUsage = 4,
     .ChangeThreshold = 0.03,
     .EnableFrameSkip = true,
     .MaxFramesNoKF = 150,
     .CompressionLevel = 88,
     .ThreadCount = 2},
}};

}  // namespace

// Matching is exact and case-sensitive: "Office" finds no row and takes the fallback.
EncoderConfig GetProfileConfig(const EncoderProfile& profile) {
  for (const EncoderConfig& row : kProfiles) {
    if (row.Profile == profile) return row;
  }
  // The fallback is chosen by position, so the "general" row has to stay first in the table.
  return kProfiles[0];
}

Status EncoderConfig::Validate() {
  // An out-of-range rate is replaced, not clamped: 240 becomes 30, not 120.
  if (FPS < 1 || FPS > 120) FPS = 30;
  // Only the lower end is checked; MinBitrate and MaxBitrate play no part.
  if (Bitrate < 1) Bitrate = 2000000;
  if (KeyFrameInterval < 1) KeyFrameInterval = 150;
  Quality = std::clamp<int64_t>(Quality, 1, 10);
  CPUUsage = std::clamp<int64_t>(CPUUsage, 1, 8);
  // NaN is caught first because it compares false with both bounds, so clamp could not bring it
  // into range.
  ChangeThreshold = std::isnan(ChangeThreshold) ? 0.0 : std::clamp(ChangeThreshold, 0.0, 1.0);
  // A 0 becomes 1 here, and 150 becomes 100.
  CompressionLevel = std::clamp<int64_t>(CompressionLevel, 1, 100);
  ThreadCount = std::clamp<int64_t>(ThreadCount, 1, 8);
  return {};
}

}  // namespace qv::encoders

// Helpers for checking H.264 payloads: the NAL unit types of an Annex B stream, and decoding a
// stream with the ffmpeg program (run as a child process on temporary files) for comparison
// with the pictures that went in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/buffer_pool.h"
#include "common/error.h"
#include "common/image.h"

namespace qv::encoders::testutil {

inline constexpr int kNalSlice = 1;
inline constexpr int kNalIdr = 5;
inline constexpr int kNalSps = 7;
inline constexpr int kNalPps = 8;

// The nal_unit_type of every unit, in stream order; empty when the stream does not start with a
// start code.
std::vector<int> NalTypes(std::span<const uint8_t> stream);
bool HasNal(std::span<const uint8_t> stream, int type);

struct DecodedVideo {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<Bytes> frames;  // blue-first pixels, stride width * 4
};

// Whether the ffmpeg and ffprobe programs can be run.
bool HaveFfmpeg();
// strict: any error the decoder finds in the stream fails the decode instead of being concealed.
[[nodiscard]] Result<DecodedVideo> DecodeWithFfmpeg(std::span<const uint8_t> stream,
                                                    bool strict = false);

// Peak signal-to-noise ratio over the blue, green and red bytes of two pictures of the same
// size; a's stride is its own, b's is width * 4.
double PsnrBGR(const RgbaImage& a, std::span<const uint8_t> b);

// The structural similarity of the luma (BT.601) of two pictures, over 8x8 windows every 4
// pixels; 1 for equal pictures. Strides as for PsnrBGR.
double SsimLuma(const RgbaImage& a, std::span<const uint8_t> b);

}  // namespace qv::encoders::testutil

// Test helpers for the JPEG-based encoders: raw frames over test images, JPEG payloads: decoding
// with libjpeg, reading the luminance quantisation table (which tells the quality a JPEG was made
// with), and images that survive JPEG well.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <vector>

#include "common/image.h"
#include "shmem/frame_shared.h"

namespace qv::encoders::testutil {

// A raw frame viewing the image's pixels, as the frame ring hands them out.
shmem::RawFrame RawOf(const RgbaImage& image, std::vector<shmem::DirtyRectInfo> rects = {});

// The JPEG decoded into blue-first pixels with alpha 255; none when it does not decode.
std::optional<RgbaImage> DecodeJpeg(std::span<const uint8_t> jpeg);

// The first (luminance) quantisation table; none when the JPEG has no readable header.
std::optional<std::array<uint16_t, 64>> LumaQuantTable(std::span<const uint8_t> jpeg);

// The table a JPEG of quality made by this system carries.
std::array<uint16_t, 64> QuantTableForQuality(int quality);

// Whether the JPEG is baseline (a start-of-frame 0 marker) rather than progressive.
bool IsBaselineJpeg(std::span<const uint8_t> jpeg);

// A smooth picture (gentle gradients, alpha 255) that JPEG reproduces closely; seed varies it.
RgbaImage SmoothImage(int64_t width, int64_t height, int seed);

// Fills a rectangle with one opaque colour.
void FillRect(RgbaImage& image, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t b, uint8_t g,
              uint8_t r);

// The mean absolute difference of the blue, green and red bytes between a and b inside the
// rectangle (or the whole images): a few units for JPEG, tens for a wrong or misplaced picture.
double MeanColorDiff(const RgbaImage& a, const RgbaImage& b, int64_t x, int64_t y, int64_t w,
                     int64_t h);
double MeanColorDiff(const RgbaImage& a, const RgbaImage& b);

// Whether every byte (alpha included) of the rectangle is the same in a and b.
bool SameRect(const RgbaImage& a, const RgbaImage& b, int64_t x, int64_t y, int64_t w, int64_t h);

}  // namespace qv::encoders::testutil

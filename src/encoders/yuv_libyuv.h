// Colour conversion and scaling of 4-byte blue-first pixels (libyuv's "ARGB" order) into the
// YUV layouts the H.264 encoders take, and between frame sizes. Each call checks that every
// buffer holds its rows at the strides and sizes given and refuses it otherwise, so a short
// buffer is an error rather than an overrun. Sizes and strides are taken as the system holds them
// (64-bit) and refused unless they fit libyuv's 32-bit arguments. Nothing is allocated; the output
// goes straight into the caller's buffers. Stateless; distinct buffers may be converted on any
// threads at once.
#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"
#include "common/image.h"

namespace qv::encoders {

// libyuv's filter modes; the system scales with kFilterBilinear.
enum ScaleFilter : int { kFilterNone = 0, kFilterLinear = 1, kFilterBilinear = 2, kFilterBox = 3 };

// NV12: a Y plane and, in its own buffer, an interleaved U/V plane of half height.
[[nodiscard]] Status LibyuvConvertBGRAtoNV12(std::span<const uint8_t> src, int64_t src_stride,
                                             std::span<uint8_t> y, int64_t y_stride,
                                             std::span<uint8_t> uv, int64_t uv_stride,
                                             int64_t width, int64_t height);

// I420: a Y plane and U and V planes of half width and half height (rounded up).
[[nodiscard]] Status LibyuvConvertBGRAtoI420(std::span<const uint8_t> src, int64_t src_stride,
                                             std::span<uint8_t> y, int64_t y_stride,
                                             std::span<uint8_t> u, int64_t u_stride,
                                             std::span<uint8_t> v, int64_t v_stride, int64_t width,
                                             int64_t height);

// filter is a ScaleFilter.
[[nodiscard]] Status LibyuvScaleBGRA(std::span<const uint8_t> src, int64_t src_stride,
                                     int64_t src_width, int64_t src_height, std::span<uint8_t> dst,
                                     int64_t dst_stride, int64_t dst_width, int64_t dst_height,
                                     int filter);

// Scales the whole of src into the whole of dst.
[[nodiscard]] Status LibyuvScaleRGBA(const RgbaImage& src, RgbaImage& dst, int filter);

}  // namespace qv::encoders

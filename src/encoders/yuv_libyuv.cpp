/*
 * Guards libyuv calls that convert or scale caller-owned pixel buffers. Each entry point first
 * checks the frame sizes, then each plane against its buffer, and calls libyuv once they all pass,
 * so a refused call leaves the output untouched. The order matters: the plane arithmetic relies on
 * sizes already known to be positive and within an int. Errors name the plane or the libyuv
 * function that failed.
 */
#include "encoders/yuv_libyuv.h"

#include <libyuv.h>

#include <limits>

namespace qv::encoders {
namespace {

constexpr int64_t kIntMax = std::numeric_limits<int>::max();

// With both sizes within 1 to the int maximum, the callers' width * 4 cannot overflow 64 bits and
// rows - 1 in CheckPlane cannot go negative.
Status CheckSize(int64_t width, int64_t height) {
  if (width > 0 && height > 0 && width <= kIntMax && height <= kIntMax) return {};
  return Fail(Sprintf("libyuv: invalid size %lldx%lld", static_cast<long long>(width),
                      static_cast<long long>(height)));
}

// Rows of row_bytes each, stride apart, must lie inside the buffer; a stride that fits an int
// keeps every offset libyuv computes inside an int as well.
Status CheckPlane(const char* name, size_t size, int64_t stride, int64_t row_bytes, int64_t rows) {
  // The last row needs its pixels but no padding: 2 rows of 16 bytes at stride 20 take 20 + 16 =
  // 36 bytes, not 40. The stride is tested first, which bounds both factors by an int, so the
  // product fits 64 bits. A negative stride fails here too.
  if (stride >= row_bytes && stride <= kIntMax &&
      static_cast<uint64_t>((rows - 1) * stride + row_bytes) <= size) {
    return {};
  }
  return Fail(
      Sprintf("libyuv: %s buffer of %zu bytes cannot hold %lld rows of %lld bytes at "
              "stride %lld",
              name, size, static_cast<long long>(rows), static_cast<long long>(row_bytes),
              static_cast<long long>(stride)));
}

// libyuv reports success as 0; any other result goes into the error text.
Status Checked(const char* call, int result) {
  if (result == 0) return {};
  return Fail(Sprintf("libyuv: %s failed: %d", call, result));
}

// Rounds up, so an odd edge keeps its chroma sample: 5 gives 3.
int64_t Half(int64_t n) { return (n + 1) / 2; }
// Narrows without loss only after CheckSize or CheckPlane has accepted the value.
int I(int64_t checked) { return static_cast<int>(checked); }

}  // namespace

Status LibyuvConvertBGRAtoNV12(std::span<const uint8_t> src, int64_t src_stride,
                               std::span<uint8_t> y, int64_t y_stride, std::span<uint8_t> uv,
                               int64_t uv_stride, int64_t width, int64_t height) {
  QV_RETURN_IF_ERROR(CheckSize(width, height));
  QV_RETURN_IF_ERROR(CheckPlane("source", src.size(), src_stride, width * 4, height));
  QV_RETURN_IF_ERROR(CheckPlane("Y", y.size(), y_stride, width, height));
  // A chroma row holds a U and a V byte per pair of pixels: width 5 needs 3 * 2 = 6 bytes, one
  // more than the Y row.
  QV_RETURN_IF_ERROR(CheckPlane("UV", uv.size(), uv_stride, Half(width) * 2, Half(height)));
  return Checked("ARGBToNV12", libyuv::ARGBToNV12(src.data(), I(src_stride), y.data(), I(y_stride),
                                                  uv.data(), I(uv_stride), I(width), I(height)));
}

Status LibyuvConvertBGRAtoI420(std::span<const uint8_t> src, int64_t src_stride,
                               std::span<uint8_t> y, int64_t y_stride, std::span<uint8_t> u,
                               int64_t u_stride, std::span<uint8_t> v, int64_t v_stride,
                               int64_t width, int64_t height) {
  QV_RETURN_IF_ERROR(CheckSize(width, height));
  QV_RETURN_IF_ERROR(CheckPlane("source", src.size(), src_stride, width * 4, height));
  QV_RETURN_IF_ERROR(CheckPlane("Y", y.size(), y_stride, width, height));
  QV_RETURN_IF_ERROR(CheckPlane("U", u.size(), u_stride, Half(width), Half(height)));
  QV_RETURN_IF_ERROR(CheckPlane("V", v.size(), v_stride, Half(width), Half(height)));
  return Checked("ARGBToI420",
                 libyuv::ARGBToI420(src.data(), I(src_stride), y.data(), I(y_stride), u.data(),
                                    I(u_stride), v.data(), I(v_stride), I(width), I(height)));
}

Status LibyuvScaleBGRA(std::span<const uint8_t> src, int64_t src_stride, int64_t src_width,
                       int64_t src_height, std::span<uint8_t> dst, int64_t dst_stride,
                       int64_t dst_width, int64_t dst_height, int filter) {
  QV_RETURN_IF_ERROR(CheckSize(src_width, src_height));
  QV_RETURN_IF_ERROR(CheckSize(dst_width, dst_height));
  // Checked before the cast below, so libyuv gets only modes it defines.
  if (filter < kFilterNone || filter > kFilterBox) {
    return Fail(Sprintf("libyuv: unknown filter mode %d", filter));
  }
  QV_RETURN_IF_ERROR(CheckPlane("source", src.size(), src_stride, src_width * 4, src_height));
  QV_RETURN_IF_ERROR(CheckPlane("destination", dst.size(), dst_stride, dst_width * 4, dst_height));
  return Checked("ARGBScale",
                 libyuv::ARGBScale(src.data(), I(src_stride), I(src_width), I(src_height),
                                   dst.data(), I(dst_stride), I(dst_width), I(dst_height),
                                   static_cast<libyuv::FilterMode>(filter)));
}

// Scaling treats the four channels alike, so their order does not matter. dst must already have
// its size, stride and pixels set, as they decide the output size.
Status LibyuvScaleRGBA(const RgbaImage& src, RgbaImage& dst, int filter) {
  return LibyuvScaleBGRA(src.pix, src.stride, src.width, src.height, dst.pix, dst.stride, dst.width,
                         dst.height, filter);
}

}  // namespace qv::encoders

#include "encoders/yuv_libyuv.h"

#include <gtest/gtest.h>

#include "common/buffer_pool.h"

#include <functional>
#include <string>

namespace qv::encoders {
namespace {

// Buffers of exactly the size the arguments need: the last row of each plane has no padding,
// as a frame at the end of a ring slot may not.
struct Planes {
  int64_t w, h;
  int64_t src_stride;
  Bytes src, y, u, v;
  int64_t y_stride, u_stride, v_stride;

  Planes(int64_t width, int64_t height, int64_t pad)
      : w(width),
        h(height),
        src_stride(width * 4 + pad),
        y_stride(width + pad),
        u_stride((width + 1) / 2 + pad),
        v_stride((width + 1) / 2 + pad) {
    src.assign(static_cast<size_t>((h - 1) * src_stride + w * 4), 0);
    y.assign(static_cast<size_t>((h - 1) * y_stride + w), 0);
    const int64_t ch = (h + 1) / 2, cw = (w + 1) / 2;
    u.assign(static_cast<size_t>((ch - 1) * u_stride + cw), 0);
    v.assign(static_cast<size_t>((ch - 1) * v_stride + cw), 0);
  }
  void Fill(uint8_t b, uint8_t g, uint8_t r) {
    for (int64_t row = 0; row < h; ++row) {
      for (int64_t x = 0; x < w; ++x) {
        uint8_t* p = &src[row * src_stride + x * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
      }
    }
  }
  // NV12 keeps U and V interleaved in the u buffer, two bytes per pair of pixels.
  void MakeNV12() {
    u_stride = ((w + 1) / 2) * 2;
    u.assign(static_cast<size_t>(((h + 1) / 2) * u_stride), 0);
  }
  Status NV12() { return LibyuvConvertBGRAtoNV12(src, src_stride, y, y_stride, u, u_stride, w, h); }
  Status I420() {
    return LibyuvConvertBGRAtoI420(src, src_stride, y, y_stride, u, u_stride, v, v_stride, w, h);
  }
};

// Pure red in the desk's order is bytes 0, 0, 255: BT.601 gives Y 82, U 90, V 240. Reading the
// bytes red-first would give Y 41 instead.
TEST(LibyuvTest, ConvertsBlueFirstPixels) {
  Planes p(6, 4, 3);
  p.Fill(0, 0, 255);
  ASSERT_TRUE(p.I420());
  for (int64_t row = 0; row < p.h; ++row) EXPECT_NEAR(p.y[row * p.y_stride], 82, 1);
  EXPECT_NEAR(p.u[0], 90, 1);
  EXPECT_NEAR(p.v[0], 240, 1);

  p.MakeNV12();
  ASSERT_TRUE(p.NV12());
  for (int64_t row = 0; row < p.h; ++row) EXPECT_NEAR(p.y[row * p.y_stride], 82, 1);
  EXPECT_NEAR(p.u[0], 90, 1);  // U first, then V
  EXPECT_NEAR(p.u[1], 240, 1);
}

struct RefusalCase {
  const char* name;
  std::function<void(Planes&)> spoil;
};

void ExpectRefused(const std::vector<RefusalCase>& cases, bool nv12) {
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    Planes p(7, 5, 2);
    if (nv12) p.MakeNV12();
    c.spoil(p);
    Status status = nv12 ? p.NV12() : p.I420();
    EXPECT_FALSE(status);
  }
}

TEST(LibyuvTest, ExactFitsAreAccepted) {
  for (int64_t pad : {0, 4}) {
    Planes p(7, 5, pad);
    EXPECT_TRUE(p.I420()) << pad;
    p.MakeNV12();
    EXPECT_TRUE(p.NV12()) << pad;
  }
}

const std::vector<RefusalCase> kCommonRefusals = {
    {"source one byte short", [](Planes& p) { p.src.pop_back(); }},
    {"source stride below a row", [](Planes& p) { p.src_stride = p.w * 4 - 1; }},
    {"source stride beyond 32 bits", [](Planes& p) { p.src_stride = int64_t{1} << 32; }},
    {"Y one byte short", [](Planes& p) { p.y.pop_back(); }},
    {"Y stride below the width", [](Planes& p) { p.y_stride = p.w - 1; }},
    {"chroma one byte short", [](Planes& p) { p.u.pop_back(); }},
    {"chroma stride below its row", [](Planes& p) { p.u_stride -= 3; }},
    {"zero width", [](Planes& p) { p.w = 0; }},
    {"negative height (libyuv's flip)", [](Planes& p) { p.h = -p.h; }},
    {"empty source", [](Planes& p) { p.src.clear(); }},
    {"width beyond 32 bits", [](Planes& p) { p.w = int64_t{1} << 32; }},
};

TEST(LibyuvTest, NV12RefusesBuffersTooSmallForTheArguments) {
  ExpectRefused(kCommonRefusals, true);
  // An odd width still needs a whole U/V pair for its last pixel.
  ExpectRefused({{"UV stride of the odd width", [](Planes& p) { p.u_stride = p.w; }}}, true);
}

TEST(LibyuvTest, I420RefusesBuffersTooSmallForTheArguments) {
  ExpectRefused(kCommonRefusals, false);
  ExpectRefused({{"V one byte short", [](Planes& p) { p.v.pop_back(); }},
                 {"V stride below its row", [](Planes& p) { p.v_stride = 1; }}},
                false);
}

TEST(LibyuvTest, ScaleKeepsAUniformImageUniform) {
  RgbaImage src(3, 2), dst(8, 5);
  src.stride = 16;
  src.pix.assign(32, 0);
  for (size_t i = 0; i < src.pix.size(); i += 4) {
    src.pix[i] = 10, src.pix[i + 1] = 20, src.pix[i + 2] = 30, src.pix[i + 3] = 40;
  }
  ASSERT_TRUE(LibyuvScaleRGBA(src, dst, kFilterBilinear));
  for (size_t i = 0; i < dst.pix.size(); ++i) {
    ASSERT_NEAR(dst.pix[i], 10 * (i % 4 + 1), 1) << i;  // bilinear rounding may lose one
  }
}

TEST(LibyuvTest, ScaleRefusesBadArguments) {
  const struct {
    const char* name;
    std::function<void(RgbaImage&, RgbaImage&, int&)> spoil;
  } cases[] = {
      {"source short", [](RgbaImage& s, RgbaImage&, int&) { s.pix.pop_back(); }},
      {"destination short", [](RgbaImage&, RgbaImage& d, int&) { d.pix.pop_back(); }},
      {"destination stride below a row", [](RgbaImage&, RgbaImage& d, int&) { d.stride -= 4; }},
      {"empty destination", [](RgbaImage&, RgbaImage& d, int&) { d = RgbaImage(); }},
      {"unknown filter", [](RgbaImage&, RgbaImage&, int& f) { f = 4; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage src(4, 4), dst(2, 2);
    int filter = kFilterBilinear;
    c.spoil(src, dst, filter);
    EXPECT_FALSE(LibyuvScaleRGBA(src, dst, filter));
  }
}

}  // namespace
}  // namespace qv::encoders

/*
 * Builds predictable test pictures, decodes JPEGs with libjpeg and measures how far two pictures
 * differ. Both decoding and table reading go through one routine, which stops after the header
 * unless it is given a pixel buffer. libjpeg reports fatal errors through a callback that must not
 * return, so that routine leaves by longjmp and turns the error into a plain false. Pixels are
 * four bytes, blue first, and rows are located by each image's own stride.
 */
#include "jpeg_test_util.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "common/buffer_pool.h"
#include "encoders/image_view.h"
#include "encoders/jpeg.h"

namespace qv::encoders::testutil {
namespace {

// pub must stay the first member: libjpeg holds only a pointer to it, and Jump casts that pointer
// back to the whole struct to reach the jump buffer.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which would end the whole test process.
[[noreturn]] void Jump(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Trivially destructible state only: the decoder may longjmp back to Read.
struct Reader {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  const uint8_t* jpeg;
  size_t jpeg_size;
  uint8_t* pixels;  // null: read the header only
  size_t pixels_size;
  int64_t width;
  int64_t height;
  uint16_t quant[64];
};

bool Read(Reader& r) {
  // The error handler and the jump target must both be in place before the decompressor is
  // created, as creating it can already raise an error.
  r.cinfo.err = jpeg_std_error(&r.err.pub);
  r.err.pub.error_exit = Jump;
  // Reached a second time, with a nonzero value, when libjpeg fails in any call below; the
  // decompressor's memory is released here because the normal exit is skipped.
  if (setjmp(r.err.jump) != 0) {
    jpeg_destroy_decompress(&r.cinfo);
    return false;
  }
  jpeg_create_decompress(&r.cinfo);
  jpeg_mem_src(&r.cinfo, r.jpeg, static_cast<unsigned long>(r.jpeg_size));
  jpeg_read_header(&r.cinfo, TRUE);
  r.width = r.cinfo.image_width;
  r.height = r.cinfo.image_height;
  // The table belongs to the decompressor and goes away with it, so the values are copied out
  // before it is destroyed.
  if (r.cinfo.quant_tbl_ptrs[0] != nullptr) {
    for (int i = 0; i < 64; ++i) r.quant[i] = r.cinfo.quant_tbl_ptrs[0]->quantval[i];
  }
  if (r.pixels != nullptr && r.pixels_size == static_cast<size_t>(r.width * r.height * 4)) {
    r.cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&r.cinfo);
    // Reading a scanline advances output_scanline, which both ends the loop and selects the next
    // row. Rows are packed at width * 4 bytes.
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
      JSAMPROW row = r.pixels + r.cinfo.output_scanline * r.width * 4;
      jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&r.cinfo);
  }
  jpeg_destroy_decompress(&r.cinfo);
  return true;
}

// In the returned copy only the plain values, such as width, height and quant, are of use; its
// cinfo has already been destroyed.
std::optional<Reader> ReadHeader(std::span<const uint8_t> jpeg) {
  Reader r{};
  r.jpeg = jpeg.data();
  r.jpeg_size = jpeg.size();
  if (!Read(r)) return std::nullopt;
  return r;
}

uint8_t* Pixel(RgbaImage& image, int64_t x, int64_t y) {
  return image.pix.data() + y * image.stride + x * 4;
}

const uint8_t* Pixel(const RgbaImage& image, int64_t x, int64_t y) {
  return image.pix.data() + y * image.stride + x * 4;
}

// A triangle wave, so that gradients turn round instead of jumping from 255 to 0.
uint8_t Ramp(int64_t v) {
  // The wave repeats every 510 steps: 254 gives 254, 255 gives 255, 256 gives 254 again and 509
  // gives 1.
  v %= 510;
  return static_cast<uint8_t>(v < 255 ? v : 510 - v);
}

}  // namespace

shmem::RawFrame RawOf(const RgbaImage& image, std::vector<shmem::DirtyRectInfo> rects) {
  shmem::RawFrame frame;
  frame.Data = image.pix;
  frame.Width = image.width;
  frame.Height = image.height;
  frame.Stride = image.stride;
  frame.DirtyRects = std::move(rects);
  return frame;
}

// Decodes in two passes, because the buffer can be allocated only once the header has told the
// size.
std::optional<RgbaImage> DecodeJpeg(std::span<const uint8_t> jpeg) {
  std::optional<Reader> header = ReadHeader(jpeg);
  if (!header) return std::nullopt;
  RgbaImage image(header->width, header->height);
  Reader r{};
  r.jpeg = jpeg.data();
  r.jpeg_size = jpeg.size();
  r.pixels = image.pix.data();
  r.pixels_size = image.pix.size();
  if (!Read(r)) return std::nullopt;
  return image;
}

std::optional<std::array<uint16_t, 64>> LumaQuantTable(std::span<const uint8_t> jpeg) {
  std::optional<Reader> header = ReadHeader(jpeg);
  if (!header) return std::nullopt;
  std::array<uint16_t, 64> table;
  std::copy(std::begin(header->quant), std::end(header->quant), table.begin());
  return table;
}

// Compresses a small picture and reads back its table. Picture content does not matter, since the
// table follows from the quality alone.
std::array<uint16_t, 64> QuantTableForQuality(int quality) {
  RgbaImage image = SmoothImage(16, 16, 0);
  Bytes jpeg;
  if (!CompressJpeg(ViewOf(image), quality, PixelOrder::kBlueFirst, jpeg)) std::abort();
  return *LumaQuantTable(jpeg);
}

bool IsBaselineJpeg(std::span<const uint8_t> jpeg) {
  // The first of the two markers decides. Compressed data cannot imitate one, because JPEG puts a
  // zero byte after each 0xFF there.
  for (size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return true;
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC2) return false;
  }
  return false;
}

// Blue changes along x, green along y and red along the diagonal, so exchanged channels or a
// shifted picture show up as a difference. With seed 1 the top left pixel is 37, 59, 83, and blue
// rises by one every four pixels.
RgbaImage SmoothImage(int64_t width, int64_t height, int seed) {
  RgbaImage image(width, height);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* p = Pixel(image, x, y);
      p[0] = Ramp(x / 4 + seed * 37);
      p[1] = Ramp(y / 4 + seed * 59);
      p[2] = Ramp((x + y) / 8 + seed * 83);
      p[3] = 255;
    }
  }
  return image;
}

void FillRect(RgbaImage& image, int64_t x, int64_t y, int64_t w, int64_t h, uint8_t b, uint8_t g,
              uint8_t r) {
  for (int64_t row = y; row < y + h; ++row) {
    for (int64_t col = x; col < x + w; ++col) {
      uint8_t* p = Pixel(image, col, row);
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  }
}

double MeanColorDiff(const RgbaImage& a, const RgbaImage& b, int64_t x, int64_t y, int64_t w,
                     int64_t h) {
  int64_t sum = 0;
  for (int64_t row = y; row < y + h; ++row) {
    for (int64_t col = x; col < x + w; ++col) {
      for (int c = 0; c < 3; ++c) sum += std::abs(Pixel(a, col, row)[c] - Pixel(b, col, row)[c]);
    }
  }
  // For a 32x16 rectangle with every colour byte off by 2, the sum is 3072 over 1536 bytes, giving
  // 2.0. An empty rectangle counts as no difference.
  return w * h == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(w * h * 3);
}

// The size is taken from a, so b must be at least as large.
double MeanColorDiff(const RgbaImage& a, const RgbaImage& b) {
  return MeanColorDiff(a, b, 0, 0, a.width, a.height);
}

bool SameRect(const RgbaImage& a, const RgbaImage& b, int64_t x, int64_t y, int64_t w, int64_t h) {
  for (int64_t row = y; row < y + h; ++row) {
    // Compares row by row because the strides may differ, and bytes outside the rectangle must not
    // count.
    if (std::memcmp(Pixel(a, x, row), Pixel(b, x, row), static_cast<size_t>(w * 4)) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace qv::encoders::testutil

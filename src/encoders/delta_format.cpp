/*
 * Serialises key and delta frames into a caller's byte buffer, which is cleared first and so can
 * be reused from frame to frame. In a delta frame each rectangle's position and extent are
 * followed by raw rows or a JPEG, chosen by pixel size. A JPEG's length is unknown beforehand, so
 * it is patched in after compression. On an error the buffer is left holding an incomplete frame.
 */
#include "encoders/delta_format.h"

#include <algorithm>
#include <cstring>

#include "encoders/jpeg.h"

namespace qv::encoders {
namespace {

void PutU16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PatchU32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The view keeps the image's stride, so its rows still step through the full picture: with stride
// 400, X 10 and Y 2 start at byte 840.
ImageView SubView(const ImageView& image, const DirtyRect& r) {
  const size_t start = static_cast<size_t>(r.Y * image.stride + r.X * 4);
  return {image.data.subspan(start), r.Width, r.Height, image.stride};
}

// Copies row by row, because the rows of a sub-view are not adjacent in memory while those in the
// payload are.
void AppendRawRect(const ImageView& rect, Bytes& out) {
  const size_t row_bytes = static_cast<size_t>(rect.width * 4);
  PutU32(out, static_cast<uint32_t>(row_bytes * rect.height));
  for (int64_t y = 0; y < rect.height; ++y) {
    const uint8_t* row = rect.data.data() + y * rect.stride;
    out.insert(out.end(), row, row + row_bytes);
  }
}

// Reading the blue-first pixels as such gives the same JPEG as exchanging red and blue in a copy
// and reading that red first, without the copy.
Status AppendJpegRect(const ImageView& rect, int64_t pixel_bytes, Bytes& out) {
  const int quality = pixel_bytes > kLargeRectBytes ? kLargeRectQuality : kSmallRectQuality;
  const size_t length_at = out.size();
  // Holds the length's place. For a first rectangle it sits at offset 24, so a buffer of 1028
  // bytes after compression gives 1028 - 24 - 4 = 1000.
  PutU32(out, 0);
  QV_RETURN_IF_ERROR(CompressJpeg(rect, quality, PixelOrder::kBlueFirst, out));
  PatchU32(out, length_at, static_cast<uint32_t>(out.size() - length_at - 4));
  return {};
}

Status AppendRect(const ImageView& image, const DirtyRect& r, Bytes& out) {
  PutU32(out, static_cast<uint32_t>(r.X));
  PutU32(out, static_cast<uint32_t>(r.Y));
  PutU32(out, static_cast<uint32_t>(r.Width));
  PutU32(out, static_cast<uint32_t>(r.Height));
  const int64_t pixel_bytes = r.Width * r.Height * 4;
  const ImageView rect = SubView(image, r);
  // 32x32 pixels are exactly 4096 bytes and go raw; 33x32 make 4224 and go as JPEG.
  if (pixel_bytes > kRawRectMaxBytes) {
    out.push_back(kRectJpeg);
    return AppendJpegRect(rect, pixel_bytes, out);
  }
  out.push_back(kRectRaw);
  AppendRawRect(rect, out);
  return {};
}

bool HasArea(const DirtyRect& r) { return r.Width > 0 && r.Height > 0; }

}  // namespace

Status WriteKeyFrame(uint32_t frame_index, const ImageView& image, int quality, Bytes& out) {
  out.clear();
  out.push_back(kDeltaKeyFrameTag);
  PutU32(out, frame_index);
  PutU32(out, static_cast<uint32_t>(image.width));
  PutU32(out, static_cast<uint32_t>(image.height));
  return CompressJpeg(image, quality, PixelOrder::kBlueFirst, out);
}

Status WriteDeltaFrame(uint32_t frame_index, const ImageView& image,
                       std::span<const DirtyRect> rects, Bytes& out) {
  out.clear();
  out.push_back(kDeltaFrameTag);
  PutU32(out, frame_index);
  // Uses the same test as the loop below, so that rectangles it skips are not counted.
  PutU16(out, static_cast<uint16_t>(std::count_if(rects.begin(), rects.end(), HasArea)));
  for (const DirtyRect& r : rects) {
    if (HasArea(r)) QV_RETURN_IF_ERROR(AppendRect(image, r, out));
  }
  return {};
}

}  // namespace qv::encoders

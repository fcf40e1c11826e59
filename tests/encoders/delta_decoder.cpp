/*
 * Parses a delta payload into records and paints them onto a kept picture, reporting malformed
 * input as a failed assertion result. Apply parses first, then either replaces the picture with
 * the decoded key frame or hands each rectangle to Paint. Payloads must be applied in the order
 * they were encoded, starting with a key frame, because a delta changes only parts of the picture
 * left by the one before. When a rectangle fails, those painted before it stay in the picture.
 */
#include "delta_decoder.h"

#include <cstring>
#include <optional>

#include "encoders/delta_format.h"
#include "jpeg_test_util.h"

namespace qv::encoders::testutil {
namespace {

// A forward-only cursor over bytes it does not own. A read that does not fit returns false and
// leaves both the position and the output variable as they were.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool U8(uint8_t& v) {
    return Take(1, [&](const uint8_t* p) { v = p[0]; });
  }
  bool U16(uint16_t& v) {
    // Lowest byte first: 0x40, 0x01 gives 0x40 | 0x01 << 8 = 320.
    return Take(2, [&](const uint8_t* p) { v = static_cast<uint16_t>(p[0] | p[1] << 8); });
  }
  bool U32(uint32_t& v) {
    return Take(4, [&](const uint8_t* p) {
      // Each byte is widened to unsigned before its shift, since a plain p[3] << 24 could run into
      // the sign bit of int.
      v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    });
  }
  bool Bytes(size_t n, std::vector<uint8_t>& v) {
    return Take(n, [&](const uint8_t* p) { v.assign(p, p + n); });
  }
  // at_ never passes the end, because Take advances only after its check, so this subtraction
  // cannot wrap.
  size_t left() const { return bytes_.size() - at_; }

 private:
  template <class F>
  bool Take(size_t n, F read) {
    if (left() < n) return false;
    read(bytes_.data() + at_);
    at_ += n;
    return true;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

bool ReadRect(Reader& in, RectRecord& r) {
  uint32_t length = 0;
  // The chain stops at the first short field. Its order is the order of the fields in the payload,
  // and length must be read before the data it measures.
  return in.U32(r.x) && in.U32(r.y) && in.U32(r.w) && in.U32(r.h) && in.U8(r.encoding) &&
         in.U32(length) && in.Bytes(length, r.data);
}

}  // namespace

::testing::AssertionResult ParseDeltaPayload(std::span<const uint8_t> payload, DeltaPayload& out) {
  // Clears what an earlier payload left; after a failure, out holds the fields read up to that
  // point.
  out = DeltaPayload();
  Reader in(payload);
  if (!in.U8(out.tag) || !in.U32(out.index)) return ::testing::AssertionFailure() << "short head";
  if (out.tag == kDeltaKeyFrameTag) {
    if (!in.U32(out.width) || !in.U32(out.height)) {
      return ::testing::AssertionFailure() << "short key frame header";
    }
    // The JPEG has no length field: everything after the 1 + 3 * 4 = 13 header bytes belongs to
    // it, so a key frame cannot have trailing bytes.
    in.Bytes(in.left(), out.jpeg);
    return ::testing::AssertionSuccess();
  }
  if (out.tag != kDeltaFrameTag) {
    return ::testing::AssertionFailure() << "unknown tag " << int{out.tag};
  }
  uint16_t count = 0;
  if (!in.U16(count)) return ::testing::AssertionFailure() << "short delta header";
  out.rects.resize(count);
  for (RectRecord& r : out.rects) {
    if (!ReadRect(in, r)) return ::testing::AssertionFailure() << "short rectangle record";
  }
  if (in.left() != 0) return ::testing::AssertionFailure() << in.left() << " trailing bytes";
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DeltaDecoder::Apply(std::span<const uint8_t> payload) {
  if (auto parsed = ParseDeltaPayload(payload, last_); !parsed) return parsed;
  if (last_.tag == kDeltaKeyFrameTag) {
    std::optional<RgbaImage> image = DecodeJpeg(last_.jpeg);
    if (!image) return ::testing::AssertionFailure() << "key frame JPEG does not decode";
    if (image->width != last_.width || image->height != last_.height) {
      return ::testing::AssertionFailure() << "key frame JPEG size differs from its header";
    }
    picture_ = std::move(*image);
    return ::testing::AssertionSuccess();
  }
  if (picture_.pix.empty()) return ::testing::AssertionFailure() << "delta before any key frame";
  for (const RectRecord& r : last_.rects) {
    if (auto painted = Paint(r); !painted) return painted;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult DeltaDecoder::Paint(const RectRecord& r) {
  if (r.x + r.w > picture_.width || r.y + r.h > picture_.height || r.w == 0 || r.h == 0) {
    return ::testing::AssertionFailure() << "rectangle outside the picture or empty";
  }
  RgbaImage pixels(r.w, r.h);
  if (r.encoding == kRectRaw) {
    // Raw data must have exactly the size of a new w by h image, because it takes the place of
    // that image's pixels under the same stride.
    if (r.data.size() != pixels.pix.size()) return ::testing::AssertionFailure() << "raw length";
    pixels.pix = r.data;
  } else if (r.encoding == kRectJpeg) {
    std::optional<RgbaImage> image = DecodeJpeg(r.data);
    if (!image || image->width != r.w || image->height != r.h) {
      return ::testing::AssertionFailure() << "rectangle JPEG does not decode to its size";
    }
    pixels = std::move(*image);
  } else {
    return ::testing::AssertionFailure() << "unknown encoding " << int{r.encoding};
  }
  // Copied row by row because the two images have strides of their own: row 2 of a rectangle at y
  // = 30 lands in picture row 32.
  for (uint32_t row = 0; row < r.h; ++row) {
    std::memcpy(picture_.pix.data() + (r.y + row) * picture_.stride + r.x * 4,
                pixels.pix.data() + row * pixels.stride, r.w * 4);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace qv::encoders::testutil

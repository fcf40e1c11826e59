// The delta encoder's payload format, as the browser reads it: a key frame (tag 0xDF, frame
// index, width, height, one JPEG of the whole picture) or a delta frame (tag 0xDD, frame index,
// rectangle count, then per rectangle X, Y, width, height, encoding, data length, data). All
// integers little-endian. Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <span>

#include "common/buffer_pool.h"
#include "common/error.h"
#include "encoders/delta_rects.h"
#include "encoders/image_view.h"

namespace qv::encoders {

inline constexpr uint8_t kDeltaKeyFrameTag = 0xDF;
inline constexpr uint8_t kDeltaFrameTag = 0xDD;
inline constexpr uint8_t kRectRaw = 0;
inline constexpr uint8_t kRectJpeg = 1;
inline constexpr size_t kKeyFrameHeaderSize = 13;
inline constexpr size_t kDeltaHeaderSize = 7;
inline constexpr size_t kRectHeaderSize = 21;

// Rectangles of up to this many pixel bytes travel raw; larger ones as JPEG.
inline constexpr int64_t kRawRectMaxBytes = 4096;
// JPEG rectangles above this many pixel bytes use the lower quality.
inline constexpr int64_t kLargeRectBytes = 100000;
inline constexpr int kLargeRectQuality = 40;
inline constexpr int kSmallRectQuality = 50;

// Replaces out's contents by a key frame of image (size × 4-byte pixels, blue first).
[[nodiscard]] Status WriteKeyFrame(uint32_t frame_index, const ImageView& image, int quality,
                                   Bytes& out);

// Replaces out's contents by a delta frame carrying image's pixels in rects, which lie inside
// image; rectangles with an empty extent are left out.
[[nodiscard]] Status WriteDeltaFrame(uint32_t frame_index, const ImageView& image,
                                     std::span<const DirtyRect> rects, Bytes& out);

}  // namespace qv::encoders

// Baseline JPEG compression of 4-byte pixels with libjpeg-turbo, shared by the delta, MJPEG and
// screen-share encoders. Stateless; safe to call from any thread.
#pragma once

#include "common/buffer_pool.h"
#include "common/error.h"
#include "encoders/image_view.h"

namespace qv::encoders {

// How the library is to read the first and third byte of each pixel. The desk's pixels are
// blue first; reading them as kBlueFirst yields the picture in true colours, reading them as
// kRedFirst yields it with red and blue exchanged.
enum class PixelOrder { kRedFirst, kBlueFirst };

// Appends a baseline JPEG of image (quality 1..100, accurate integer DCT, no optimised Huffman
// tables, the library's default chroma subsampling) to out. On failure out keeps its old size.
[[nodiscard]] Status CompressJpeg(const ImageView& image, int quality, PixelOrder order,
                                  Bytes& out);

}  // namespace qv::encoders

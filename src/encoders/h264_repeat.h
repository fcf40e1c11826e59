// Repeats of the previous picture spliced into an encoder's H.264 stream at almost no cost.
//
// A still screen is encoded again now and then to keep the stream alive. Given to x264, every
// such picture carries a column of its periodic intra refresh and whatever bits its rate control
// still has to spend: kilobytes a picture for a page of text, and the refresh re-codes sharp
// text at the quality of moving pictures. A repeat made here is one slice of skipped macroblocks
// (a few bytes) that the decoder copies from the picture before. It is a reference picture, so
// repeats may follow one another; the encoder's later pictures are renumbered (frame_num) to
// follow them, until its next IDR picture starts the numbering again.
//
// Thread-safety: none; the encoder's mutex serialises it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "common/buffer_pool.h"

namespace qv::encoders {

class RepeatPictures {
 public:
  // From the encoder's sequence and picture parameter sets (Annex B). None when the stream uses
  // what a repeat cannot follow: CABAC, more than one reference picture, interlacing, slice
  // groups, weighted prediction, or picture order counts other than type 2.
  static std::optional<RepeatPictures> FromHeaders(std::span<const uint8_t> annexB);

  // The next repeat, in Annex B form.
  Bytes Next();

  // One picture of the encoder's own (Annex B), renumbered after the repeats made since its last
  // IDR picture; an IDR picture restarts the numbering.
  Bytes Follow(std::span<const uint8_t> picture);

 private:
  struct Layout {
    int ppsId = 0;
    int frameNumBits = 0;
    int64_t macroblocks = 0;
    bool deblockingControl = false;
  };
  explicit RepeatPictures(Layout layout) : layout_(layout) {}

  Layout layout_;
  uint32_t lastFrameNum_ = 0;  // of the last reference picture sent
  uint32_t shift_ = 0;         // repeats since the encoder's last IDR picture
};

}  // namespace qv::encoders

// The video encoder interface.
//
// Input pixels are 4 bytes each, blue first (the frame ring's order). Each Encode/EncodeRaw call
// yields one payload; an empty payload with no error means there is nothing to send for that
// frame. A non-empty payload is lent from the encoder kind's pool: give it back with
// ReturnBuffer once sent. An encoder object is used by one thread at a time unless its own
// header says otherwise.
#pragma once

#include <cstdint>
#include <memory>

#include "common/buffer_pool.h"
#include "common/error.h"
#include "common/image.h"
#include "common/point.h"
#include "encoders/codec.h"
#include "shmem/frame_shared.h"

namespace qv::encoders {

// The size of a picture: the same type as the capture's bounds, so sizes pass between them as
// they are.
using Point = qv::Point;

using Payload = Bytes;

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual Status Close() = 0;
  [[nodiscard]] virtual Result<Payload> Encode(const RgbaImage& frame) = 0;
  [[nodiscard]] virtual Result<Payload> EncodeRaw(const shmem::RawFrame& frame) = 0;
  virtual void ForceKeyFrame() = 0;
  virtual void ReturnBuffer(Payload payload) = 0;
  virtual Result<Point> VideoSize() const = 0;
};

}  // namespace qv::encoders

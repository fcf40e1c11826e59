// The MJPEG encoder (codec 3): every frame becomes one complete JPEG in true colours. The
// frames are only read, so a raw frame's ring data and a caller's image stay as they were.
//
// One thread at a time may call Encode/EncodeRaw; ReturnBuffer may be called from any thread.
#pragma once

#include <memory>

#include "common/error.h"
#include "encoders/encoder.h"
#include "encoders/profile.h"

namespace qv::encoders {

// JPEG quality: the config's CompressionLevel when above 0, else 85. The frame rate is not
// used. Never fails; config may be null.
Result<std::unique_ptr<Encoder>> newMJPEGEncoder(Point size, int fps, EncoderConfig* config);

}  // namespace qv::encoders

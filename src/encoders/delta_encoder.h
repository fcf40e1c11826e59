// The delta encoder (codec 5): key frames carry the whole picture as one JPEG, delta frames only
// the rectangles that changed since the last payload, found from the desk's rectangle list or
// by comparing pixel rows with a reference picture; unchanged frames yield nothing.
//
// Encode and EncodeRaw are serialised by the encoder's mutex. ForceKeyFrame and ReturnBuffer may
// be called from any thread at any time.
#pragma once

#include <memory>
#include <vector>

#include "common/error.h"
#include "encoders/delta_rects.h"
#include "encoders/encoder.h"
#include "encoders/profile.h"

namespace qv::encoders {

// Implemented by the delta encoder: the changed rectangles of the next frame, when its caller
// knows them, spare it the comparison with the previous frame. They are in the coordinates of
// the frame the next Encode receives.
class ExternalRectsInput {
 public:
  virtual ~ExternalRectsInput() = default;
  virtual void SetExternalRects(std::vector<DirtyRect> rects) = 0;
};

// JPEG quality of key frames: the config's CompressionLevel when above 0, else 85. Key-frame
// interval: the config's KeyFrameInterval when above 0, else 300. The frame rate is not used.
// Never fails; config may be null.
Result<std::unique_ptr<Encoder>> newDeltaEncoder(Point size, int fps, EncoderConfig* config);

}  // namespace qv::encoders

// The screen-share encoder (codec 4): sends a frame as one JPEG only when enough of the picture
// changed since the last picture it sent, or when too many frames in a row were skipped. Its
// JPEGs read the blue-first pixels as red first, so red and blue are exchanged in them.
//
// One thread at a time may call Encode/EncodeRaw; ForceKeyFrame and ReturnBuffer may be called
// from any thread at any time.
#pragma once

#include <memory>

#include "common/error.h"
#include "encoders/encoder.h"
#include "encoders/image_view.h"
#include "encoders/profile.h"

namespace qv::encoders {

// With a config: quality CompressionLevel (else 90), change threshold ChangeThreshold (else
// 0.01), at most MaxFramesNoKF skipped frames in a row (else 300), skipping as EnableFrameSkip
// says; each fallback applies where the field is not above 0. Without a config: 90, 0.01, 300,
// skipping on. The frame rate is not used. Never fails.
Result<std::unique_ptr<Encoder>> newScreenShareEncoder(Point size, int fps, EncoderConfig* config);

// The share of sampled pixels (every 4th row and column from the top-left corner) whose blue,
// green and red bytes differ by more than 20 in sum between the two images; 1.0 when their sizes
// differ (or their rows do not fit the old image's stride), 0 when nothing is sampled.
double ChangeRate(const ImageView& old_image, const ImageView& new_image);

}  // namespace qv::encoders

/*
 * Maps codec numbers to fixed log names; a number outside the enum gives "Unknown" instead of an
 * error.
 */
#include "encoders/codec.h"

namespace qv::encoders {

const char* CodecName(Codec codec) {
  switch (codec) {
    case kCodecH264:
      return "H264";
    case kCodecVP8:
      return "VP8";
    case kCodecMJPEG:
      return "MJPEG";
    case kCodecScreenShare:
      return "ScreenShare";
    case kCodecDelta:
      return "Delta";
    default:
      return "Unknown";
  }
}

}  // namespace qv::encoders

// The codec numbers the whole system uses, from the profiles through negotiation to the
// streamer's choice of path.
#pragma once

namespace qv::encoders {

enum Codec : int {
  kCodecH264 = 1,
  kCodecVP8 = 2,
  kCodecMJPEG = 3,
  kCodecScreenShare = 4,
  kCodecDelta = 5,
};

// The name logs use for a codec ("H264", "VP8", ...).
const char* CodecName(Codec codec);

}  // namespace qv::encoders

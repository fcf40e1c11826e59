// Linux has no Media Foundation: the module reports no encoder, so codec 1 always takes x264.
#include "encoders/mf_encoder.h"

extern "C" {

MFVideoEncoder* MFVideoEncoder_Create(int32_t, int32_t, int32_t, int32_t) { return nullptr; }

void MFVideoEncoder_Destroy(MFVideoEncoder*) {}

int32_t MFVideoEncoder_Encode(MFVideoEncoder*, const uint8_t*, uint8_t*, int32_t, int32_t*) {
  // No state can exist here, and encoding without one is a failure.
  return -1;
}

void MFVideoEncoder_ForceKeyFrame(MFVideoEncoder*) {}

int32_t MFVideoEncoder_IsHardware(MFVideoEncoder*) { return 0; }

int32_t MFVideoEncoder_IsHardwareAvailable(void) { return 0; }

}  // extern "C"

/* The hardware H.264 encoder module (Media Foundation on Windows), as a C interface of six
 * functions. A state encodes NV12 frames synchronously, one call at a time; the module takes no
 * locks, so every call on one state must be serialised by the caller. Where the platform has no
 * such encoder, Create returns none and IsHardwareAvailable 0, and the other functions accept
 * none. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MFVideoEncoder MFVideoEncoder;

/* A new encoder, or none when no encoder transform could be set up. A bitrate not above 0
 * means 4,000,000 bits per second. */
MFVideoEncoder* MFVideoEncoder_Create(int32_t width, int32_t height, int32_t fps, int32_t bitrate);

/* Accepts none. */
void MFVideoEncoder_Destroy(MFVideoEncoder* encoder);

/* Encodes one NV12 frame (Y plane of width x height, then the interleaved U/V plane of
 * width x height / 2, both at stride width). Returns the bytes written to output (above 0), 0
 * when there is no output for this call or it would not fit in capacity, -1 on failure.
 * is_keyframe, when given, receives 1 or 0 for the bytes written. */
int32_t MFVideoEncoder_Encode(MFVideoEncoder* encoder, const uint8_t* nv12, uint8_t* output,
                              int32_t capacity, int32_t* is_keyframe);

/* The next frame submitted becomes a key frame. Accepts none. */
void MFVideoEncoder_ForceKeyFrame(MFVideoEncoder* encoder);

/* 1 when the encoder runs on the GPU, else 0 (also for none). */
int32_t MFVideoEncoder_IsHardware(MFVideoEncoder* encoder);

/* Creates and destroys a 640x480 probe encoder; 1 when it ran on the GPU, else 0. */
int32_t MFVideoEncoder_IsHardwareAvailable(void);

#ifdef __cplusplus
}
#endif

// The audio path's process-wide buffer pools: PCM byte frames (3,840 bytes, 20 ms of 48 kHz
// stereo 16-bit sound), sample frames (1,920 signed 16-bit values) and Opus packet buffers
// (1,500 bytes). Steady streaming borrows and returns the same few buffers, so it allocates
// nothing. Safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/buffer_pool.h"

namespace qv::audio {

inline constexpr size_t kFrameBytes = 3'840;
inline constexpr size_t kFrameSamples = kFrameBytes / 2;  // 960 sample pairs
inline constexpr size_t kMaxPacketBytes = 1'500;

using Samples = std::vector<int16_t>;

// A byte frame, at least kFrameBytes long as the pool keeps only frames of that length.
Bytes GetByteFrame();
// Keeps the frame for reuse when it is exactly kFrameBytes long; any other length is dropped.
void ReturnByteFrame(Bytes frame);

// A sample frame; a new one holds kFrameSamples zeros.
Samples GetSampleFrame();
void ReturnSampleFrame(Samples frame);

// A packet buffer of kMaxPacketBytes.
Bytes GetPacketBuffer();
void ReturnPacketBuffer(Bytes packet);

}  // namespace qv::audio
